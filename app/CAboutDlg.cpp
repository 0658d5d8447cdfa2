/*
 * Lays out a fixed-size dialog in font-based units; clicking its button accepts it, which ends the
 * caller's exec().
 */
#include "CAboutDlg.h"

#include "ControlId.h"
#include "DialogLayout.h"

#include <QLabel>
#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("关于 Quil"));
    setFont(DialogLayout::DialogFont(9));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // Takes the dialog's font, so setFont has to come first.
    const DialogLayout units(font());
    setFixedSize(units.ToPixels(170, 62));

    auto* name = new QLabel(QStringLiteral("HDMI 2.0 8x8 Matrix"), this);
    name->setTextFormat(Qt::PlainText);
    units.Place(name, 40, 14, 114, 8);

    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ControlId::Set(ok, kOk);
    // Enter still does not press it, since CMyQuilApp::notify swallows that key press.
    ok->setDefault(true);
    units.Place(ok, 113, 41, 50, 14);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
