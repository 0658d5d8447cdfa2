#include "CMyQuilApp.h"

#include "CDialog_Net_Config.h"
#include "CMyQuilDlg.h"
#include "DialogLayout.h"
#include "LinuxSerialPortMap.h"
#include "MessageBoxService.h"
#include "DeviceSession.h"
#include "PreTranslator.h"
#include "TcpSocket.h"
#include "UiThreadCall.h"

#include <QEventLoop>
#include <QKeyEvent>

CMyQuilApp::CMyQuilApp(int& argc, char** argv)
    : QApplication(argc, argv),
      tcpSocket_(std::make_unique<TcpSocket>()),
      session_(std::make_unique<DeviceSession>()),
      netLinkPage_(std::make_unique<CDialog_Net_Config>(*tcpSocket_))
{
    DialogLayout::RegisterFontSubstitutes();

    // The serial channel's monitor reports a failure from its own thread; the
    // box is queued to the UI thread and the monitor does not wait for it, so
    // a close that waits for the monitor can never deadlock on the box.
    uiCalls_ = UiThreadCall::For(this);
    session_->SetMessageBox([calls = uiCalls_](const std::string& caption, const std::string& text) {
        calls->Post([caption, text] {
            MessageBoxService::Current().Show(nullptr, QString::fromStdString(caption), QString::fromStdString(text),
                                              MessageIcon::None, MessageButtons::Ok);
        });
    });
}

CMyQuilApp::~CMyQuilApp()
{
    session_->SetMessageBox({});
}

int CMyQuilApp::Run()
{
    LinuxSerialPortMap ports;
    CMyQuilDlg window(*session_, ports, netLinkPage_.get());
    // The main window has no owner, so it blocks no other window. exec() would
    // make it modal to the whole application, and the window system would then
    // hold back every click and key from a box without an owner (the system
    // page's confirmations, the serial monitor's failure notice) and keep it beneath.
    QEventLoop loop;
    connect(&window, &QDialog::finished, &loop, &QEventLoop::quit);
    window.show();
    loop.exec();
    return 0;
}

bool CMyQuilApp::notify(QObject* receiver, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape)
            return true;
    }
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        for (auto* widget = qobject_cast<QWidget*>(receiver); widget != nullptr; widget = widget->parentWidget()) {
            if (auto* window = dynamic_cast<PreTranslator*>(widget); window && window->PreTranslateMessage(receiver, event))
                return true;
            if (widget->isWindow())
                break;
        }
    }
    return QApplication::notify(receiver, event);
}
