#pragma once
// The main window: serial port settings and the device name on the left, the
// four device pages in a tab control on the right.

#include "ConnectionFlags.h"
#include "ConnectionThreads.h"
#include "DataViews.h"
#include "RefreshDeadline.h"
#include "PreTranslator.h"

#include <QDialog>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTabBar;
class CDialog_EDID;
class CDialog_IP_Config;
class CDialog_Video_Switch;
class DeviceSession;
class MessageTarget;
class UiThreadCall;
class PortReturnWatch;
class SerialPortMap;
class WindowTimers;

class CMyQuilDlg : public QDialog, public PreTranslator {
    Q_OBJECT
public:
    enum : int {
        kPortList = 1000,
        kBaudList = 1001,
        kSearch = 1002,
        kGet = 1003,
        kTabs = 1004,
        kConnect = 1005,
        kEdit = 1006,
        kNameBox = 1222,
    };
    // The command of the About item that the window's menu carries.
    static constexpr int kAboutCommand = 16;
    static constexpr int kNameBoxTypedLimit = 15;  // typing stops here
    static constexpr int kNameBoxWarnAbove = 16;   // a longer text set by the program warns

    // The two wordings of the port list's messages differ only when a port's
    // name cannot be read.
    enum class PortListWording { StartUp, Search };

    // netLinkPage is the network link page object: it is asked to hide with
    // every tab change and never shown.
    // The window and its pages talk to the device through session, which
    // outlives them.
    CMyQuilDlg(DeviceSession& session, SerialPortMap& portMap, QWidget* netLinkPage = nullptr,
               QWidget* parent = nullptr);
    // Ends the run: a connection's threads end, then its port closes.
    ~CMyQuilDlg() override;

    // Fills the port list from the system's serial-port map; on success entry 0
    // is selected. False when a message was shown.
    bool ListSerialPorts(PortListWording wording);

    // The window's menu command handler; the About item's id opens the About box.
    void OnSysCommand(int commandId);

    QWidget* Page(int tabIndex) const;

    // The Connect toggle: pressed connects, released disconnects.
    void OnConnectClicked(bool pressed);
    // Get: asks the device for its name; the name timer tells what came back.
    void OnGet();
    // The Edit toggle: pressed unlocks the name box, released sends the name.
    void OnEditClicked(bool pressed);
    // The window's one timer handler; tests call it in place of a real tick.
    void OnTimer(int id);
    // Shows the snapshot's device name in the name box, then lowers flag.
    // While the Edit toggle is pressed the box keeps the operator's text.
    void ShowDeviceName(ConnectionFlags::Flag& flag);
    const WindowTimers& Timers() const { return *timers_; }
    // The worker threads, of any connection, that have not finished yet: once
    // a connection's have, nothing it started can write any more.
    std::size_t RunningThreads() const { return threads_.Running(); }
    // True while a connection whose line went away waits for its port.
    bool WatchingForLostPort() const;
    // True from a Disconnect until its port has closed: the commands clicked
    // before it are still going out.
    bool Disconnecting() const;

    // A key release anywhere in the window warns when the name box holds a
    // name longer than the device takes.
    bool PreTranslateMessage(QObject* receiver, QEvent* event) override;

protected:
    // Window messages: received serial data, and the first whole snapshot.
    void customEvent(QEvent* event) override;

private:
    void Connect();
    void Disconnect();
    void FinishDisconnect();
    void StartConnection();
    void EndConnectionThreads();
    void OnConnectionOpened();
    void OnCommReceive();
    void OnLineGone();
    void LookForLostPort();
    void OnInitialDataReady();
    void StartUpdater();
    void SetConnectedLook(bool connected);
    // The Edit toggle's caption, with its spoken name.
    void LabelEditToggle(bool pressed);
    void BuildControls();
    void PlaceTabArea();
    void OnSearch();
    void OnTabChanged(int index);
    void WarnIfNameTooLong();

    DeviceSession& session_;
    SerialPortMap& portMap_;
    QComboBox* portList_ = nullptr;
    QComboBox* baudList_ = nullptr;
    QLineEdit* nameBox_ = nullptr;
    QTabBar* tabs_ = nullptr;
    QWidget* pageArea_ = nullptr;
    std::array<QWidget*, 4> pages_{};
    CDialog_Video_Switch* routingPage_ = nullptr;
    CDialog_EDID* edidPage_ = nullptr;
    CDialog_IP_Config* ipPage_ = nullptr;
    QWidget* netLinkPage_;
    QPushButton* search_ = nullptr;
    QPushButton* connectToggle_ = nullptr;
    QPushButton* editToggle_ = nullptr;
    WindowTimers* timers_ = nullptr;
    std::shared_ptr<MessageTarget> window_;      // the channel's notify target, for the window's life
    std::shared_ptr<MessageTarget> connection_;  // the poll thread's target, for one connection
    std::shared_ptr<UiThreadCall> uiCalls_;      // the updater's way onto the UI thread, for the window's life
    DataViews views_;  // who shows each kind of data; the pages register in BuildControls
    std::unique_ptr<RefreshDeadline> nameDeadline_;  // Get's, and the first snapshot's name request
    ConnectionThreads threads_;
    // The port and baud of the connection the operator opened; empty from Disconnect on.
    std::string portName_;
    std::uint32_t baud_ = 0;
    PortReturnWatch* portWatch_ = nullptr;  // on while that connection's line is gone
    bool disconnecting_ = false;  // a Disconnect waits for the commands clicked before it
};
