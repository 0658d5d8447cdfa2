#pragma once
// The IP settings page (the "IP Config" tab). Its controls come with the page's own work.

#include <QWidget>

class CDialog_IP_Config : public QWidget {
    Q_OBJECT
public:
    explicit CDialog_IP_Config(QWidget* parent = nullptr);
};
