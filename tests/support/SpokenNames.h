#pragma once
// What a screen reader and a speech-input user meet on the buttons in view
// under a widget: each button's spoken name holds the caption the screen
// shows (case aside), so the name says what is shown, and saying the caption
// finds the button.

#include <QAbstractButton>
#include <QAccessible>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

inline ::testing::AssertionResult SpokenNamesHoldTheirCaptions(const QWidget* root)
{
    QStringList faults;
    for (const QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(root))
            continue;
        // The program's captions mark no shortcut letter; "&&" shows one ampersand.
        const QString shown = QString(button->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(const_cast<QAbstractButton*>(button));
        const QString name = spoken != nullptr ? spoken->text(QAccessible::Name) : QString();
        if (!name.contains(shown, Qt::CaseInsensitive))
            faults << QStringLiteral("\"%1\" is spoken as \"%2\"").arg(shown, name);
    }
    if (!faults.isEmpty())
        return ::testing::AssertionFailure() << faults.join(QStringLiteral("; ")).toStdString();
    return ::testing::AssertionSuccess();
}
