#include "TcpSocket.h"

#include "MessageBoxService.h"
#include "Protocol.h"
#include "WindowMessage.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <QWidget>

#include <utility>

TcpSocket::TcpSocket(QObject* parent) : QObject(parent) {}

TcpSocket::~TcpSocket()
{
    Close();
}

bool TcpSocket::Create()
{
    Close();
    auto* socket = new QTcpSocket(this);
    if (!socket->bind(QHostAddress(QHostAddress::AnyIPv4), 0)) {
        delete socket;
        return false;
    }
    socket->setReadBufferSize(kReadBufferBytes);
    socket_ = socket;
    connect(socket_, &QTcpSocket::readyRead, this, &TcpSocket::OnReceiveNotification);
    connect(socket_, &QTcpSocket::disconnected, this, &TcpSocket::OnReceiveNotification);
    return true;
}

bool TcpSocket::Connect(const QString& address, quint16 port)
{
    const QHostAddress host(address);
    if (socket_ == nullptr || host.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    const auto settled = [this] {
        return socket_ == nullptr
            || (socket_->state() != QAbstractSocket::HostLookupState
                && socket_->state() != QAbstractSocket::ConnectingState);
    };
    Wait([&] { socket_->connectToHost(host, port); }, settled, kConnectTimeoutMs);
    return socket_ != nullptr && socket_->state() == QAbstractSocket::ConnectedState;
}

qint64 TcpSocket::Send(const QByteArray& bytes)
{
    if (socket_ == nullptr || socket_->state() != QAbstractSocket::ConnectedState || bytes.isEmpty())
        return -1;
    qint64 queued = -1;
    const auto start = [&] {
        queued = socket_->write(bytes);
        socket_->flush();
    };
    const auto settled = [this] {
        return socket_ == nullptr || socket_->state() != QAbstractSocket::ConnectedState
            || socket_->bytesToWrite() == 0;
    };
    Wait(start, settled, kSendTimeoutMs);
    const bool sent = socket_ != nullptr && socket_->state() == QAbstractSocket::ConnectedState
        && socket_->bytesToWrite() == 0;
    return sent ? queued : -1;
}

void TcpSocket::Close()
{
    QTcpSocket* socket = std::exchange(socket_, nullptr);
    if (socket == nullptr)
        return;
    // Our own close is no notification, and the socket may be inside one of
    // its signals right now, so it goes away later.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

bool TcpSocket::Wait(const std::function<void()>& start, const std::function<bool()>& done, int timeoutMs)
{
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto check = [&] {
        if (done())
            loop.quit();
    };
    connect(socket_, &QAbstractSocket::stateChanged, &loop, check);
    connect(socket_, &QAbstractSocket::errorOccurred, &loop, check);
    connect(socket_, &QIODevice::bytesWritten, &loop, check);

    waiting_ = true;
    start();
    if (!done()) {
        limit.start(timeoutMs);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    waiting_ = false;

    // What the socket announced meanwhile is handled now that the wait is over.
    if (std::exchange(notificationPending_, false))
        QMetaObject::invokeMethod(this, &TcpSocket::OnReceiveNotification, Qt::QueuedConnection);
    return done();
}

void TcpSocket::OnReceiveNotification()
{
    if (waiting_) {
        notificationPending_ = true;
        return;
    }
    // A piece is already on its way; the read queued behind it takes what came since.
    if (readQueued_ || socket_ == nullptr)
        return;
    // Each read takes what a 4096-byte buffer holds. More buffered data, or the
    // end of the connection, is taken on the next turn of the event loop, after
    // the window has handled this piece and whatever else was waiting, as
    // repeated notifications would be.
    if (socket_->bytesAvailable() > 0) {
        PostText(socket_->read(kReceiveCapacity));
        if (socket_->bytesAvailable() > 0 || socket_->state() != QAbstractSocket::ConnectedState) {
            readQueued_ = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    readQueued_ = false;
                    OnReceiveNotification();
                },
                Qt::QueuedConnection);
        }
        return;
    }
    if (socket_->state() == QAbstractSocket::ConnectedState)
        return;

    // The connection has ended: by the device (a read of 0 bytes) or by an error.
    const bool peerClosed = socket_->error() == QAbstractSocket::RemoteHostClosedError;
    Close();
    if (peerClosed)
        PostText({});
    else
        MessageBoxService::Application(qobject_cast<QWidget*>(receiveWindow.data()),
                                       QStringLiteral("Receive data Error occurred"));
}

void TcpSocket::PostText(QByteArray text)
{
    if (receiveWindow)
        QCoreApplication::postEvent(receiveWindow, new WindowMessage(protocol::WM_SOCKET_RECEIVE, 0, 0, std::move(text)));
}
