#pragma once
// The system page (the "System Config" tab). Its controls come with the page's own work.

#include <QWidget>

class CDialog_System_Config : public QWidget {
    Q_OBJECT
public:
    explicit CDialog_System_Config(QWidget* parent = nullptr);
};
