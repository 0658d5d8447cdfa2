#pragma once
// The IP settings page (the "IP Config" tab). Its controls come with the page's own work.

#include "RefreshForm.h"

#include <QWidget>

class DeviceSession;

class CDialog_IP_Config : public QWidget {
    Q_OBJECT
public:
    // Reads the device only from the session's snapshot and writes only
    // through its send path.
    CDialog_IP_Config(DeviceSession& session, QWidget* parent = nullptr);

    // Shows the snapshot's part on the page's controls, then lowers the
    // part's ready flag (Updater) or replied flag (Manual).
    void ShowNetInfo(RefreshForm form);

private:
    DeviceSession& session_;
};
