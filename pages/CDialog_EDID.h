#pragma once
// The EDID page (the "EDID Config" tab). Its controls come with the page's own work.

#include "RefreshForm.h"

#include <QWidget>

class DeviceSession;

class CDialog_EDID : public QWidget {
    Q_OBJECT
public:
    // Reads the device only from the session's snapshot and writes only
    // through its send path.
    CDialog_EDID(DeviceSession& session, QWidget* parent = nullptr);

    // Shows the snapshot's part on the page's controls, then lowers the
    // part's ready flag (Updater) or replied flag (Manual).
    void ShowEdidTable(RefreshForm form);

private:
    DeviceSession& session_;
};
