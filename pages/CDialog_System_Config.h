#pragma once
// The system page (the "System Config" tab): power on and off, default
// settings and restart, each after the operator confirms, and a free command
// text sent as typed. The page reads nothing from the device.

#include <QWidget>

#include <string>

class DeviceSession;
class QLineEdit;
class QPushButton;

class CDialog_System_Config : public QWidget {
    Q_OBJECT
public:
    enum : int {
        kCommand = 1017,
        kPowerOn = 1018,
        kReset = 1021,
        kApply = 1223,
        kPowerOff = 1224,
        kRestart = 1225,
    };

    // Writes only through the session's send path.
    CDialog_System_Config(DeviceSession& session, QWidget* parent = nullptr);

    // Click handlers.
    void OnPowerOn();
    void OnPowerOff();
    void OnRestart();
    void OnReset();
    void OnApply();

private:
    void BuildControls();
    // Sends command only when the operator answers OK.
    void ConfirmAndSend(const QString& caption, const QString& text, const std::string& command);

    DeviceSession& session_;
    QLineEdit* command_ = nullptr;
};
