#include "CDialog_IP_Config.h"

#include "CommandSet.h"
#include "ControlId.h"
#include "DataViews.h"
#include "DeviceSession.h"
#include "DialogLayout.h"
#include "IpAddressEdit.h"
#include "MessageBoxService.h"
#include "Protocol.h"
#include "UiThreadCall.h"
#include "WindowTimers.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>

namespace {

// "00:1A:2B:3C:4D:5E": two upper-case digits per byte, first byte first.
QString MacText(const std::array<std::uint8_t, 6>& mac)
{
    QStringList pairs;
    for (const std::uint8_t byte : mac)
        pairs << QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    return pairs.join(u':');
}

}  // namespace

CDialog_IP_Config::CDialog_IP_Config(DeviceSession& session, QWidget* parent)
    : QWidget(parent), session_(session), timers_(new WindowTimers(this, [this](int id) { OnTimer(id); })),
      // The timer is stopped once more after the box, whatever happened while it was open.
      deadline_(*timers_, session.Flags(), DataKind::Net, [this] { ShowNetInfo(RefreshForm::Manual); },
                [this] { MessageBoxService::RefreshTimeout(this); }, RefreshDeadline::AfterTimeout::StopAgain)
{
    BuildControls();

    const QFont dataFont = DialogLayout::YaHei(10);
    for (QWidget* control : std::initializer_list<QWidget*>{hostAddress_, netMask_, routerAddress_, macAddress_})
        control->setFont(dataFont);
    // The MAC address is the device's own; the page only shows it.
    macAddress_->setEnabled(false);
}

void CDialog_IP_Config::BuildControls()
{
    setFont(DialogLayout::DialogFont(8));
    const DialogLayout units(font());
    resize(units.ToPixels(300, 170));

    units.Place(new QGroupBox(QStringLiteral("IP Address Setting"), this), 7, 7, 250, 120);

    const auto row = [&](const QString& label, QWidget* field, int id, int y) {
        units.Place(new QLabel(label, this), 20, y + 3, 80, 8);
        ControlId::Set(field, id);
        units.Place(field, 104, y, 140, 14);
    };
    hostAddress_ = new IpAddressEdit(this);
    row(QStringLiteral("Host IP Address :"), hostAddress_, kHostAddress, 24);
    hostAddress_->SetAccessibleNames(QStringLiteral("IP address"));
    netMask_ = new IpAddressEdit(this);
    row(QStringLiteral("Net Mask :"), netMask_, kNetMask, 44);
    netMask_->SetAccessibleNames(QStringLiteral("Net mask"));
    routerAddress_ = new IpAddressEdit(this);
    row(QStringLiteral("Router IP Address :"), routerAddress_, kRouterAddress, 64);
    routerAddress_->SetAccessibleNames(QStringLiteral("Router IP address"));
    macAddress_ = new QLineEdit(this);
    row(QStringLiteral("MAC Address :"), macAddress_, kMacAddress, 84);
    macAddress_->setAccessibleName(QStringLiteral("MAC address"));

    dhcp_ = new QCheckBox(QStringLiteral("DHCP"), this);
    ControlId::Set(dhcp_, kDhcp);
    units.Place(dhcp_, 104, 106, 60, 10);

    QPushButton* get = ControlId::MakeButton(this, kGetIpConfig, QStringLiteral("Get IP Config"));
    units.Place(get, 7, 136, 80, 16);
    QPushButton* save = ControlId::MakeButton(this, kSaveIpConfig, QStringLiteral("Save IP Config"));
    units.Place(save, 177, 136, 80, 16);

    // clicked, not toggled: ShowNetInfo ticks the box without running the handler.
    connect(dhcp_, &QCheckBox::clicked, this, &CDialog_IP_Config::OnDhcp);
    connect(get, &QPushButton::clicked, this, &CDialog_IP_Config::OnGetIpConfig);
    connect(save, &QPushButton::clicked, this, &CDialog_IP_Config::OnSaveIpConfig);
}

void CDialog_IP_Config::ApplyDhcpRule(bool dhcpOn)
{
    // The device picks its own addresses while DHCP is on.
    for (IpAddressEdit* address : {hostAddress_, netMask_, routerAddress_})
        address->setEnabled(!dhcpOn);
}

void CDialog_IP_Config::OnDhcp()
{
    ApplyDhcpRule(dhcp_->isChecked());
}

void CDialog_IP_Config::OnSaveIpConfig()
{
    // Disabled address controls are sent all the same: the device expects all three.
    session_.Queue(CommandSet::SetNetwork(hostAddress_->Address(), netMask_->Address(), routerAddress_->Address(),
                                          dhcp_->isChecked()));
}

void CDialog_IP_Config::OnGetIpConfig()
{
    // netReplied is left as it is, so any network frame decoded since the last
    // manual refresh satisfies the deadline, the poll's answer included.
    session_.Queue(CommandSet::StatusNet(), UiThreadCall::AfterWrite(this, [this] { deadline_.Start(); }));
}

void CDialog_IP_Config::OnTimer(int id)
{
    deadline_.OnTick(id);
}

void CDialog_IP_Config::RegisterViews(DataViews& views)
{
    views.Register(DataKind::Net, [this](RefreshForm form) { ShowNetInfo(form); });
}

void CDialog_IP_Config::ShowNetInfo(RefreshForm form)
{
    Show(session_.Snapshot().net);
    PanelKinds::Flag(session_.Flags(), DataKind::Net, form).Lower();
}

void CDialog_IP_Config::Show(const NetInfoRecord& record)
{
    macAddress_->setText(MacText(record.mac));
    hostAddress_->SetAddress(record.ip);
    netMask_->SetAddress(record.mask);
    routerAddress_->SetAddress(record.gw);
    const bool dhcpOn = record.dhcp == 1;  // every other value means off
    dhcp_->setChecked(dhcpOn);
    ApplyDhcpRule(dhcpOn);
}
