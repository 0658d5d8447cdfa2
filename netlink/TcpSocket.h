#pragma once
// The TCP client socket of the network link page. Connecting and sending wait
// for their outcome in a local event loop that leaves user input queued, so
// windows repaint while clicks wait; notifications that arrive during such a
// wait are handled after it ends. Received bytes go to receiveWindow as
// WM_SOCKET_RECEIVE messages that own their bytes, one piece per turn of the
// event loop, so a peer that floods the socket cannot hold the UI thread; what
// waits meanwhile stays in a bounded buffer, and beyond it in the system's,
// which makes the peer wait.

#include <QObject>
#include <QPointer>

#include <functional>

class QTcpSocket;

class TcpSocket : public QObject {
    Q_OBJECT
public:
    // One notification reads at most this much, as a 4096-byte buffer with its terminator would.
    static constexpr qint64 kReceiveCapacity = 4095;
    // The most received data held in the program; TCP holds back the rest.
    static constexpr qint64 kReadBufferBytes = 64 * 1024;
    // A blocking socket would wait for the system's TCP time-out; an operator
    // on a local network gives up much sooner.
    static constexpr int kConnectTimeoutMs = 5000;
    // A send that the system cannot take within this time counts as failed.
    static constexpr int kSendTimeoutMs = 5000;

    explicit TcpSocket(QObject* parent = nullptr);
    ~TcpSocket() override;

    // A TCP stream socket bound to any local IPv4 port; false when the system refuses one.
    bool Create();
    // Connects to a dotted IPv4 address and waits for the outcome.
    bool Connect(const QString& address, quint16 port);
    // Sends the bytes and waits until the system took them; the count sent, or
    // -1 on failure (a closed socket included).
    qint64 Send(const QByteArray& bytes);
    // Nothing happens when the socket is not open.
    void Close();

    bool IsOpen() const { return socket_ != nullptr; }
    // True while Connect or Send waits.
    bool IsWaiting() const { return waiting_; }

    // The window that gets WM_SOCKET_RECEIVE; none until the page sets it.
    QPointer<QObject> receiveWindow;

private:
    // The receive notification: data is ready, or the connection has ended.
    void OnReceiveNotification();
    void PostText(QByteArray text);
    bool Wait(const std::function<void()>& start, const std::function<bool()>& done, int timeoutMs);

    QTcpSocket* socket_ = nullptr;
    bool waiting_ = false;
    bool notificationPending_ = false;
    bool readQueued_ = false;  // the next piece is read on the next turn of the event loop
};
