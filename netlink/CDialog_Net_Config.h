#pragma once
// The network link page: a TCP client for the device's network port with a
// keep-alive, a log of what the device sends, the PC's own name and address,
// and a link to the device's web page. The main window keeps one page object
// and never builds its window; CreatePage() builds it.

#include "LogAppender.h"

#include <QWidget>

#include <functional>
#include <string_view>

class IpAddressEdit;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QUrl;
class TcpSocket;
class WindowTimers;

class CDialog_Net_Config : public QWidget {
    Q_OBJECT
public:
    enum : int {
        kDeviceNumber = 1015,
        kPcPort = 1017,
        kSearchDevice = 1018,
        kLog = 1019,
        kClear = 1020,
        kOpenBrowser = 1021,
        kPcSwitch = 1220,
        kDeviceSwitch = 1221,
        kPcAddress = 1268,
        kDeviceAddress = 1269,
    };

    // "检测服务器是否断开" in GBK, sent without a terminator every keep-alive.
    static constexpr std::string_view kKeepAliveText{
        "\xBC\xEC\xB2\xE2\xB7\xFE\xCE\xF1\xC6\xF7\xCA\xC7\xB7\xF1\xB6\xCF\xBF\xAA", 18};

    // The log keeps this many of its newest lines: a device that talks without
    // end must not grow the page without end.
    static constexpr int kLogLineLimit = 1000;

    // Builds no controls: the page object exists long before (or without) its window.
    explicit CDialog_Net_Config(TcpSocket& socket, QWidget* parent = nullptr);

    // Builds the page's controls and initialises them, as a child of parent
    // when one is given. Runs once.
    void CreatePage(QWidget* parent = nullptr);

    // Click handlers, the keep-alive tick (any timer id) and the received-text handler.
    void OnPcSwitch();
    void OnDeviceSwitch();
    void OnClear();
    void OnOpenBrowser();
    void OnTimer(int id);
    void OnSocketReceive(const QByteArray& bytes);

    // The device port is fixed; tests point the page at a peer of their own.
    void SetDevicePortForTesting(quint16 port) { devicePort_ = port; }
    // Opens a URL in the default browser; tests put a recorder in its place.
    std::function<void(const QUrl&)> openUrl;

    const WindowTimers& Timers() const { return *timers_; }
    // The text last written to the log as a whole (not what was appended since).
    const QString& LogValue() const { return logText_; }

protected:
    void customEvent(QEvent* event) override;

private:
    void BuildControls();
    void InitPage();
    bool ValidatePort();
    void DisconnectDevice();
    // The switches' captions, each with its spoken name.
    void LabelPcSwitch(bool on);
    void LabelDeviceSwitch(bool connected);
    void WriteLog();
    void SetEnabled(std::initializer_list<QWidget*> controls, bool enabled);

    TcpSocket& socket_;
    WindowTimers* timers_;
    quint16 devicePort_;
    bool keepAliveDeferred_ = false;
    QString logText_;

    IpAddressEdit* pcAddress_ = nullptr;
    QLineEdit* pcPort_ = nullptr;
    QPushButton* pcSwitch_ = nullptr;
    IpAddressEdit* deviceAddress_ = nullptr;
    QPushButton* deviceSwitch_ = nullptr;
    QPushButton* searchDevice_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    LogAppender logAppender_{nullptr};
    QComboBox* deviceNumber_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* openBrowser_ = nullptr;
};
