/*
 * Runs a settings page that switches a PC side on, then connects to a device over TCP and logs
 * what the device sends. CreatePage builds the controls and sets their starting state, and the
 * handlers need it to have run first. Control then passes from OnPcSwitch, which unlocks the
 * device controls, to OnDeviceSwitch, which connects the shared socket and starts the keep-alive
 * timer. From there OnTimer sends on each tick and drops the connection when a send fails, while
 * received bytes arrive as posted events and are appended to the log. The PC port is checked for
 * form and range here, but the connection is made to devicePort_.
 */
#include "CDialog_Net_Config.h"

#include "ControlId.h"
#include "DialogLayout.h"
#include "IpAddressEdit.h"
#include "MessageBoxService.h"
#include "Protocol.h"
#include "SpokenName.h"
#include "TcpSocket.h"
#include "WindowMessage.h"
#include "WindowTimers.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QHostAddress>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>

#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr int kPortMax = 65535;

// The first IPv4 address of the host name. A Linux host name often resolves to
// a loopback address only (127.0.1.1), which tells the operator nothing, so a
// non-loopback address of the machine's interfaces comes first; 0.0.0.0 when
// there is no IPv4 address at all.
QHostAddress LocalAddress(const QString& hostName)
{
    QList<QHostAddress> resolved;
    // The lookup blocks until the resolver answers. addresses() returns the list by value, so the
    // loop may outlive the QHostInfo temporary that gave it.
    for (const QHostAddress& address : QHostInfo::fromName(hostName).addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            resolved << address;
    }
    for (const QHostAddress& address : resolved) {
        if (!address.isLoopback())
            return address;
    }
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address;
    }
    // Reached when no address other than loopback was found, so a non-empty list holds loopback
    // addresses alone here.
    return resolved.isEmpty() ? QHostAddress(QHostAddress::AnyIPv4) : resolved.front();
}

std::array<quint8, 4> Octets(const QHostAddress& address)
{
    const quint32 value = address.toIPv4Address();
    return {static_cast<quint8>(value >> 24), static_cast<quint8>(value >> 16), static_cast<quint8>(value >> 8),
            static_cast<quint8>(value)};
}

}  // namespace

// No control exists after construction; CreatePage makes them. The timer callback passes its id to
// OnTimer.
CDialog_Net_Config::CDialog_Net_Config(TcpSocket& socket, QWidget* parent)
    : QWidget(parent),
      openUrl([](const QUrl& url) { QDesktopServices::openUrl(url); }),
      socket_(socket),
      timers_(new WindowTimers(this, [this](int id) { OnTimer(id); })),
      devicePort_(protocol::kDeviceTcpPort)
{
}

void CDialog_Net_Config::CreatePage(QWidget* parent)
{
    // pcSwitch_ doubles as the "already built" mark, so a second call changes nothing, not even
    // the parent.
    if (pcSwitch_ != nullptr)
        return;
    if (parent != nullptr)
        setParent(parent);
    BuildControls();
    InitPage();
}

void CDialog_Net_Config::BuildControls()
{
    // The font must be set before units is made, because the layout is constructed from font().
    setFont(DialogLayout::DialogFont(8));
    const DialogLayout units(font());
    resize(units.ToPixels(440, 297));

    const auto label = [&](const QString& text, int x, int y, int width) {
        units.Place(new QLabel(text, this), x, y, width, 8);
    };

    units.Place(new QGroupBox(QStringLiteral("Current  PC  Information"), this), 7, 7, 426, 38);
    label(QStringLiteral("IP Address :"), 15, 24, 44);
    pcAddress_ = new IpAddressEdit(this);
    ControlId::Set(pcAddress_, kPcAddress);
    units.Place(pcAddress_, 61, 20, 100, 15);
    pcAddress_->SetAccessibleNames(QStringLiteral("PC IP address"));
    label(QStringLiteral("Port :"), 175, 24, 22);
    pcPort_ = new QLineEdit(this);
    ControlId::Set(pcPort_, kPcPort);
    units.Place(pcPort_, 199, 20, 50, 15);
    pcPort_->setAccessibleName(QStringLiteral("PC port"));
    pcSwitch_ = ControlId::MakeButton(this, kPcSwitch, QString(), true);
    units.Place(pcSwitch_, 361, 19, 64, 16);
    // The button was made with an empty caption; this call gives it its first one.
    LabelPcSwitch(false);

    units.Place(new QGroupBox(QStringLiteral("Host Device Information"), this), 7, 52, 426, 238);
    label(QStringLiteral("IP Address :"), 15, 70, 44);
    deviceAddress_ = new IpAddressEdit(this);
    ControlId::Set(deviceAddress_, kDeviceAddress);
    units.Place(deviceAddress_, 61, 66, 100, 15);
    deviceAddress_->SetAccessibleNames(QStringLiteral("Device IP address"));
    deviceSwitch_ = ControlId::MakeButton(this, kDeviceSwitch, QString(), true);
    units.Place(deviceSwitch_, 289, 65, 64, 16);
    LabelDeviceSwitch(false);
    searchDevice_ = ControlId::MakeButton(this, kSearchDevice, QStringLiteral("Search Device"));
    units.Place(searchDevice_, 361, 65, 64, 16);

    log_ = new QPlainTextEdit(this);
    ControlId::Set(log_, kLog);
    log_->setReadOnly(true);
    log_->setAccessibleName(QStringLiteral("Network log"));
    log_->setUndoRedoEnabled(false);
    log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Each received text starts a line of its own, so the last line holds the newest text.
    log_->setMaximumBlockCount(kLogLineLimit);
    units.Place(log_, 15, 88, 266, 194);
    // Must follow the creation of log_. Both received text and the text of WriteLog reach the log
    // through this appender.
    logAppender_ = LogAppender(log_);
    label(QStringLiteral("Sel Device Nnumber :"), 289, 90, 136);
    deviceNumber_ = new QComboBox(this);
    ControlId::Set(deviceNumber_, kDeviceNumber);
    deviceNumber_->setAccessibleName(QStringLiteral("Device number"));
    units.Place(deviceNumber_, 289, 101, 136, 14);
    clear_ = ControlId::MakeButton(this, kClear, QStringLiteral("Clear"));
    units.Place(clear_, 289, 266, 64, 16);
    clear_->setAccessibleName(QStringLiteral("Clear the network log"));
    openBrowser_ = ControlId::MakeButton(this, kOpenBrowser, QString());
    units.Place(openBrowser_, 361, 266, 64, 16);
    SpokenName::SetCaption(openBrowser_, QStringLiteral("IE"), QStringLiteral("%1: open the device's web page"));

    // The switches react to clicked, which setChecked() does not emit, so OnPcSwitch can uncheck
    // the device switch without running OnDeviceSwitch.
    connect(pcSwitch_, &QPushButton::clicked, this, &CDialog_Net_Config::OnPcSwitch);
    connect(deviceSwitch_, &QPushButton::clicked, this, &CDialog_Net_Config::OnDeviceSwitch);
    connect(clear_, &QPushButton::clicked, this, &CDialog_Net_Config::OnClear);
    connect(openBrowser_, &QPushButton::clicked, this, &CDialog_Net_Config::OnOpenBrowser);
    // "Search Device" does nothing.
}

void CDialog_Net_Config::InitPage()
{
    // Qt's sockets need no separate start-up, so the socket layer cannot fail here.
    const QFont dataFont = DialogLayout::YaHei(10);
    for (QWidget* control : {static_cast<QWidget*>(pcAddress_), static_cast<QWidget*>(deviceAddress_),
                             static_cast<QWidget*>(pcPort_), static_cast<QWidget*>(log_)})
        control->setFont(dataFont);
    deviceNumber_->setFont(DialogLayout::YaHei(9));

    const QString hostName = QHostInfo::localHostName();
    const QHostAddress address = LocalAddress(hostName);
    pcPort_->setText(QStringLiteral("5001"));
    pcAddress_->SetAddress(Octets(address));

    // logText_ holds this opening text until OnClear empties it; received data is not added to it.
    logText_ = QStringLiteral("Local PC hostname : %1;\r\nLocal IP Addr : %2.\r\n").arg(hostName, address.toString());
    WriteLog();

    // The PC address, port and switch stay enabled, so the PC side has to be switched on first.
    SetEnabled({deviceAddress_, deviceSwitch_, searchDevice_, log_, clear_, openBrowser_, deviceNumber_}, false);
}

// True for a decimal port from 1 to 65535. Empty text fails silently; the other failures show a
// message.
bool CDialog_Net_Config::ValidatePort()
{
    const QString text = pcPort_->text();
    if (text.isEmpty())
        return false;
    // The whole text is checked, however long. In GBK every digit is the same
    // single byte and every other character becomes non-digit bytes, so the
    // check needs no encoding step.
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') {
            MessageBoxService::Application(this, QStringLiteral("Please enter the number!"));
            return false;
        }
        // With "70000" the value goes 7, 70, 700, 7000 and then stops at 65536, which the range
        // check below refuses. A further digit gives at most 655369 before the cap, well within an
        // int.
        value = std::min(value * 10 + (c.unicode() - u'0'), kPortMax + 1);  // saturates: no overflow
    }
    if (value < 1 || value > kPortMax) {
        MessageBoxService::Application(this, QStringLiteral("Port out of range!"));
        return false;
    }
    return true;
}

void CDialog_Net_Config::OnPcSwitch()
{
    if (!ValidatePort())
        return;
    // clicked arrives after the button has toggled, so this is the new state.
    const bool on = pcSwitch_->isChecked();
    // openBrowser_ is left out because it depends on a device connection, not on the PC side.
    SetEnabled({deviceAddress_, deviceSwitch_, searchDevice_, log_, clear_, deviceNumber_}, on);
    SetEnabled({pcAddress_, pcPort_}, !on);
    LabelPcSwitch(on);
    if (on)
        LabelDeviceSwitch(false);
    // Ends a device connection that is still switched on. The button is unchecked in code, which
    // runs no click handler, so the socket, browser button and caption are dealt with here.
    if (deviceSwitch_->isChecked()) {
        socket_.Close();
        openBrowser_->setEnabled(false);
        deviceSwitch_->setChecked(false);
        LabelDeviceSwitch(false);
    }
    // With the PC side off there is nothing to keep alive; a tick left running
    // would unlock the device controls while the PC side is locked.
    if (!on)
        timers_->Stop(protocol::TIMER_KEEP_ALIVE);
}

void CDialog_Net_Config::OnDeviceSwitch()
{
    // Set before connecting, so that received data is posted to this page and reaches customEvent.
    socket_.receiveWindow = this;
    if (!deviceSwitch_->isChecked()) {
        DisconnectDevice();
        return;
    }
    const QString address = deviceAddress_->Text();
    if (!socket_.Create()) {
        socket_.Close();
        MessageBoxService::Application(this, QStringLiteral("创建套接字失败，请重新连接。"));
    } else if (!socket_.Connect(address, devicePort_)) {
        socket_.Close();
        MessageBoxService::Application(this, QStringLiteral("连接服务器请求失败，请检查服务器IP地址和端口是否正确。"));
    } else {
        timers_->Start(protocol::TIMER_KEEP_ALIVE, protocol::kKeepAliveMs);
        keepAliveDeferred_ = false;  // the restarted period replaces a tick that came during the wait
        // Locking the address while connected keeps its text equal to the address that was
        // connected, which OnOpenBrowser reads. The log stays enabled.
        SetEnabled({deviceAddress_, searchDevice_, clear_, deviceNumber_}, false);
        openBrowser_->setEnabled(true);
        LabelDeviceSwitch(true);
    }
    // A tick that came while the connect waited is handled now, as a queued one would be.
    if (std::exchange(keepAliveDeferred_, false))
        OnTimer(protocol::TIMER_KEEP_ALIVE);
}

// Closes the socket and returns the page to its unconnected state. It leaves the timer alone:
// OnTimer stops it after a failed send, and OnPcSwitch when the PC side goes off.
void CDialog_Net_Config::DisconnectDevice()
{
    socket_.Close();
    SetEnabled({deviceAddress_, searchDevice_, log_, clear_, deviceNumber_}, true);
    openBrowser_->setEnabled(false);
    LabelDeviceSwitch(false);
}

void CDialog_Net_Config::LabelPcSwitch(bool on)
{
    SpokenName::SetCaption(pcSwitch_, on ? QStringLiteral("Disconnect") : QStringLiteral("Connect"),
                           QStringLiteral("%1 the PC port"));
}

// Changes the caption and spoken name alone; the checked state is left to the caller. The
// preposition follows the verb: "Connect to", "Disconnect from".
void CDialog_Net_Config::LabelDeviceSwitch(bool connected)
{
    SpokenName::SetCaption(deviceSwitch_, connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect"),
                           connected ? QStringLiteral("%1 from the device") : QStringLiteral("%1 to the device"));
}

// The id is ignored, since the keep-alive timer is the one started on this page.
void CDialog_Net_Config::OnTimer(int)
{
    // During a connect the tick is just noted, and OnDeviceSwitch picks it up afterwards. Handling
    // it now could end in DisconnectDevice closing the socket that Connect is still using.
    if (socket_.IsWaiting()) {
        keepAliveDeferred_ = true;
        return;
    }
    // A result of zero counts as a failure too. The length is passed explicitly, so the text needs
    // no terminating zero.
    if (socket_.Send(QByteArray(kKeepAliveText.data(), static_cast<qsizetype>(kKeepAliveText.size()))) <= 0) {
        DisconnectDevice();
        timers_->Stop(protocol::TIMER_KEEP_ALIVE);
    }
}

void CDialog_Net_Config::customEvent(QEvent* event)
{
    // As() yields null for other events, which go on to the base class.
    if (const WindowMessage* message = WindowMessage::As(event, protocol::WM_SOCKET_RECEIVE))
        OnSocketReceive(message->Payload());
    else
        QWidget::customEvent(event);
}

void CDialog_Net_Config::OnSocketReceive(const QByteArray& bytes)
{
    // Data that arrives before CreatePage has built the log is dropped.
    if (log_ == nullptr)
        return;
    // The log shows each CR LF as one line break; undecodable bytes become
    // replacement characters.
    const QString text = QStringLiteral("\r\nReceive Data\uFF1A") + QString::fromLocal8Bit(bytes);
    // Each payload gets its own heading and is decoded by itself, with nothing carried over from
    // the one before.
    logAppender_.Append(text);
}

void CDialog_Net_Config::OnClear()
{
    logText_.clear();
    WriteLog();
}

void CDialog_Net_Config::OnOpenBrowser()
{
    // No port is given, so the browser uses the HTTP default and not devicePort_.
    openUrl(QUrl(QStringLiteral("http://") + deviceAddress_->Text()));
}

// Puts logText_ in place of the log's whole content, received data included. After OnClear that
// leaves the log empty.
void CDialog_Net_Config::WriteLog()
{
    logAppender_.Replace(logText_);
}

// Every pointer in the list is dereferenced, so this may be called only once BuildControls has
// run.
void CDialog_Net_Config::SetEnabled(std::initializer_list<QWidget*> controls, bool enabled)
{
    for (QWidget* control : controls)
        control->setEnabled(enabled);
}
