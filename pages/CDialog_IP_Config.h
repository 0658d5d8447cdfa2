#pragma once
// The IP settings page (the "IP Config" tab): the device's last reported
// address, mask, gateway, MAC address and DHCP setting; a request for a fresh
// report with a two-second deadline, and the command that sends new settings.

#include "PanelKinds.h"
#include "RefreshDeadline.h"

#include <QWidget>

class DataViews;
class DeviceSession;
class IpAddressEdit;
class QCheckBox;
class QLineEdit;
class WindowTimers;
struct NetInfoRecord;

class CDialog_IP_Config : public QWidget {
    Q_OBJECT
public:
    enum : int {
        kMacAddress = 1021,
        kHostAddress = 1222,
        kNetMask = 1223,
        kRouterAddress = 1224,
        kDhcp = 1226,
        kGetIpConfig = 1227,
        kSaveIpConfig = 1228,
    };

    // Reads the device only from the session's snapshot and writes only
    // through its send path.
    CDialog_IP_Config(DeviceSession& session, QWidget* parent = nullptr);

    // Shows the snapshot's network record on the page's controls, then lowers
    // netReady (Updater) or netReplied (Manual).
    void ShowNetInfo(RefreshForm form);
    // Makes the page the view of the network settings.
    void RegisterViews(DataViews& views);
    // Shows a network record on the controls; no flag changes.
    void Show(const NetInfoRecord& record);

    // Click handlers and the page's tick handler.
    void OnDhcp();
    void OnGetIpConfig();
    void OnSaveIpConfig();
    void OnTimer(int id);

    const WindowTimers& Timers() const { return *timers_; }

private:
    void BuildControls();
    void ApplyDhcpRule(bool dhcpOn);

    DeviceSession& session_;
    WindowTimers* timers_;
    RefreshDeadline deadline_;
    IpAddressEdit* hostAddress_ = nullptr;
    IpAddressEdit* netMask_ = nullptr;
    IpAddressEdit* routerAddress_ = nullptr;
    QLineEdit* macAddress_ = nullptr;
    QCheckBox* dhcp_ = nullptr;
};
