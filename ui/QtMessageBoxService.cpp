#include "QtMessageBoxService.h"

#include <QEventLoop>
#include <QMessageBox>

MessageAnswer QtMessageBoxService::Show(QWidget* owner, const QString& caption, const QString& text,
                                        MessageIcon icon, MessageButtons buttons)
{
    QMessageBox box(owner);
    box.setWindowTitle(caption);
    // The texts break lines with CR LF; a label shows a CR as a stray glyph.
    box.setText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    box.setTextFormat(Qt::PlainText);
    switch (icon) {
    case MessageIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case MessageIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case MessageIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
    }
    if (buttons == MessageButtons::OkCancel) {
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    if (owner != nullptr)
        return box.exec() == QMessageBox::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;

    // A box without an owner blocks no window: exec() would make it modal to
    // the whole application. The caller still gets the answer only once the box
    // is closed, while the rest of the program goes on taking input meanwhile.
    box.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    box.show();
    loop.exec();
    return box.clickedButton() == box.button(QMessageBox::Ok) ? MessageAnswer::Ok : MessageAnswer::Cancel;
}
