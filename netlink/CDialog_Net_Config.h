#pragma once
// The network link page: a TCP client page for the device's network port. The
// main window keeps one and never gives it a window.

#include <QWidget>

class CDialog_Net_Config : public QWidget {
    Q_OBJECT
public:
    explicit CDialog_Net_Config(QWidget* parent = nullptr);
};
