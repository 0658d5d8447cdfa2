#pragma once
// The routing page (the "Port Set" tab). Its controls come with the page's own work.

#include "RefreshForm.h"

#include <QWidget>

class DeviceSession;

class CDialog_Video_Switch : public QWidget {
    Q_OBJECT
public:
    // Reads the device only from the session's snapshot and writes only
    // through its send path.
    CDialog_Video_Switch(DeviceSession& session, QWidget* parent = nullptr);

    // Shows the snapshot's part on the page's controls, then lowers the
    // part's ready flag (Updater) or replied flag (Manual).
    void ShowRoutingTable(RefreshForm form);

private:
    DeviceSession& session_;
};
