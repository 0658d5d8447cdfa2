#pragma once
// The output routing page (the "Port Set" tab). Its controls come with the page's own work.

#include <QWidget>

class CDialog_Video_Switch : public QWidget {
    Q_OBJECT
public:
    explicit CDialog_Video_Switch(QWidget* parent = nullptr);
};
