/*
 * Sets a button's text and derives its accessible name from it.
 */
#include "SpokenName.h"

#include <QAbstractButton>

void SpokenName::SetCaption(QAbstractButton* button, const QString& caption, const QString& namePattern)
{
    button->setText(caption);
    button->setAccessibleName(namePattern.arg(Shown(caption)));
}

QString SpokenName::Shown(const QString& caption)
{
    QString shown;
    shown.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        // The mark is skipped and what follows it kept: "&Save && E&xit" gives "Save & Exit". A
        // lone "&" at the very end stays.
        if (caption[i] == u'&' && i + 1 < caption.size())
            ++i;
        shown += caption[i];
    }
    return shown;
}
