#pragma once
// The About box: the product's name and one button that closes it.

#include <QDialog>

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    enum : int { kOk = 1 };

    explicit CAboutDlg(QWidget* owner = nullptr);
};
