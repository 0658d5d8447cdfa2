#include "CDialog_System_Config.h"

#include "CommandSet.h"
#include "ControlId.h"
#include "DeviceSession.h"
#include "DialogLayout.h"
#include "MessageBoxService.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

CDialog_System_Config::CDialog_System_Config(DeviceSession& session, QWidget* parent)
    : QWidget(parent), session_(session)
{
    BuildControls();

    command_->setFont(DialogLayout::YaHei(12));
    // The single line sits a little lower in the taller box.
    command_->setTextMargins(0, 4, 0, 0);
    // Restarting is not offered to the operator; nothing shows the button again.
    ControlId::Get<QPushButton>(this, kRestart)->hide();
}

void CDialog_System_Config::BuildControls()
{
    setFont(DialogLayout::DialogFont(8));
    const DialogLayout units(font());
    resize(units.ToPixels(300, 170));

    units.Place(new QGroupBox(QStringLiteral("CMD"), this), 7, 7, 286, 40);
    units.Place(new QLabel(QStringLiteral("Command :"), this), 15, 25, 40, 8);
    command_ = new QLineEdit(this);
    ControlId::Set(command_, kCommand);
    command_->setAccessibleName(QStringLiteral("Command"));
    units.Place(command_, 57, 20, 170, 18);
    QPushButton* apply = ControlId::MakeButton(this, kApply, QStringLiteral("Apply"));
    units.Place(apply, 233, 21, 52, 16);
    apply->setAccessibleName(QStringLiteral("Apply command"));

    units.Place(new QGroupBox(QStringLiteral("Power Ctrl"), this), 7, 55, 286, 40);
    QPushButton* on = ControlId::MakeButton(this, kPowerOn, QStringLiteral("On"));
    units.Place(on, 15, 70, 80, 16);
    on->setAccessibleName(QStringLiteral("Power on"));
    QPushButton* off = ControlId::MakeButton(this, kPowerOff, QStringLiteral("Off"));
    units.Place(off, 105, 70, 80, 16);
    off->setAccessibleName(QStringLiteral("Power off"));

    units.Place(new QGroupBox(QStringLiteral("System Setting"), this), 7, 103, 286, 40);
    QPushButton* restart = ControlId::MakeButton(this, kRestart, QStringLiteral("隐藏掉了重启功能"));
    units.Place(restart, 15, 118, 80, 16);
    restart->setAccessibleName(QStringLiteral("Restart"));
    QPushButton* reset = ControlId::MakeButton(this, kReset, QStringLiteral("Reset"));
    units.Place(reset, 105, 118, 80, 16);
    reset->setAccessibleName(QStringLiteral("Reset to default settings"));

    connect(apply, &QPushButton::clicked, this, &CDialog_System_Config::OnApply);
    connect(on, &QPushButton::clicked, this, &CDialog_System_Config::OnPowerOn);
    connect(off, &QPushButton::clicked, this, &CDialog_System_Config::OnPowerOff);
    connect(restart, &QPushButton::clicked, this, &CDialog_System_Config::OnRestart);
    connect(reset, &QPushButton::clicked, this, &CDialog_System_Config::OnReset);
}

void CDialog_System_Config::ConfirmAndSend(const QString& caption, const QString& text, const std::string& command)
{
    // No owner: the main window stays usable while the box is open.
    if (MessageBoxService::Confirm(nullptr, caption, text))
        session_.Queue(command);
}

void CDialog_System_Config::OnPowerOn()
{
    ConfirmAndSend(QStringLiteral("Power On"), QStringLiteral("Device Will Power Up !"), CommandSet::PowerOn());
}

void CDialog_System_Config::OnPowerOff()
{
    ConfirmAndSend(QStringLiteral("Power Off"), QStringLiteral("Device Will Power Down !"), CommandSet::PowerOff());
}

void CDialog_System_Config::OnRestart()
{
    ConfirmAndSend(QStringLiteral("System Restart"), QStringLiteral("System will restart, Are you sure ?"),
                   CommandSet::Restart());
}

void CDialog_System_Config::OnReset()
{
    ConfirmAndSend(QStringLiteral("Default Setting"),
                   QStringLiteral("System will set default setting , Are you sure ?"), CommandSet::DefaultSettings());
}

void CDialog_System_Config::OnApply()
{
    // Sent exactly as typed, or not at all: a command cut short or with a
    // character dropped could make the device do something else. The text
    // stays in the box so the operator can correct it.
    const OperatorCommand command = CommandSet::FreeCommand(command_->text().toStdString());
    if (!command.Accepted()) {
        MessageBoxService::Error(this, QString::fromStdString(CommandSet::FreeCommandRefusalText(command.refusal)));
        return;
    }
    // An empty box still makes its (empty) write, as every command does.
    session_.Queue(command.bytes);
    command_->clear();
}
