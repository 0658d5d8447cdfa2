#pragma once
// The EDID page (the "EDID Config" tab). Its controls come with the page's own work.

#include <QWidget>

class CDialog_EDID : public QWidget {
    Q_OBJECT
public:
    explicit CDialog_EDID(QWidget* parent = nullptr);
};
