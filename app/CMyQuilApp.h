#pragma once
// The application object: sets up fonts and the application-wide key filter,
// then runs the main window; the program ends when it closes.

#include <QApplication>

#include <memory>

class CDialog_Net_Config;
class DeviceSession;
class TcpSocket;
class UiThreadCall;

class CMyQuilApp : public QApplication {
    Q_OBJECT
public:
    CMyQuilApp(int& argc, char** argv);
    ~CMyQuilApp() override;

    // Runs the main window and returns when it closes.
    int Run();

    // Every event passes here once. Enter and Escape never reach a window: they
    // would close a dialog or press its default button. Other key messages are
    // offered to the windows that pre-translate them.
    bool notify(QObject* receiver, QEvent* event) override;

private:
    // The process-wide objects that outlive the main window, built once the
    // toolkit exists and torn down in reverse order. The network link page
    // never gets a window.
    std::unique_ptr<TcpSocket> tcpSocket_;
    std::unique_ptr<DeviceSession> session_;  // the program's one link to the matrix
    std::unique_ptr<CDialog_Net_Config> netLinkPage_;
    std::shared_ptr<UiThreadCall> uiCalls_;  // the serial monitor's way onto the UI thread
};
