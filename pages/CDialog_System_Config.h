#pragma once
// The system page (the "System Config" tab). Its controls come with the page's own work.

#include <QWidget>

class DeviceSession;

class CDialog_System_Config : public QWidget {
    Q_OBJECT
public:
    // Reads the device only from the session's snapshot and writes only
    // through its send path.
    CDialog_System_Config(DeviceSession& session, QWidget* parent = nullptr);

private:
    DeviceSession& session_;
};
