#include "TcpSocket.h"

#include "Protocol.h"
#include "WaitUntil.h"
#include "WindowMessage.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Keeps the texts of the WM_SOCKET_RECEIVE messages it gets, and counts the
// ones that came before the event loop had taken a turn since the one before:
// each message posts a marker behind it, and a later message that overtakes
// the marker was queued at the same time as the previous one.
class ReceiveRecorder : public QObject {
public:
    QList<QByteArray> texts;
    int overtaken = 0;

protected:
    void customEvent(QEvent* event) override
    {
        const WindowMessage* message = WindowMessage::As(event, protocol::WM_SOCKET_RECEIVE);
        if (message == nullptr)
            return;
        texts << message->Payload();
        if (markerPending_)
            ++overtaken;
        markerPending_ = true;
        QMetaObject::invokeMethod(this, [this] { markerPending_ = false; }, Qt::QueuedConnection);
    }

private:
    bool markerPending_ = false;
};

class TcpSocketTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0)); }

    // Connects the socket to the server and returns the server's end.
    QTcpSocket* ConnectPeer()
    {
        EXPECT_TRUE(socket.Create());
        EXPECT_TRUE(socket.Connect(QStringLiteral("127.0.0.1"), server.serverPort()));
        EXPECT_TRUE(WaitUntil([this] { return server.hasPendingConnections(); }));
        return server.nextPendingConnection();
    }

    QTcpServer server;
    TcpSocket socket;
};

}  // namespace

TEST_F(TcpSocketTest, RefusesToConnectWithoutASocketOrToANonIpv4Address)
{
    EXPECT_FALSE(socket.Connect(QStringLiteral("127.0.0.1"), server.serverPort()));
    ASSERT_TRUE(socket.Create());
    EXPECT_FALSE(socket.Connect(QStringLiteral("not an address"), server.serverPort()));
    EXPECT_FALSE(socket.Connect(QStringLiteral("::1"), server.serverPort()));
}

TEST_F(TcpSocketTest, SendOnAClosedSocketReportsFailure)
{
    EXPECT_LT(socket.Send("x"), 1);
    QTcpSocket* peer = ConnectPeer();
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(socket.Send("abc"), 3);
    socket.Close();
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_LT(socket.Send("abc"), 1);
    socket.Close();  // closing twice does nothing
}

TEST_F(TcpSocketTest, PostsOwnedCopiesOfAtMost4095BytesThenAnEmptyTextWhenThePeerCloses)
{
    ReceiveRecorder window;
    socket.receiveWindow = &window;
    QTcpSocket* peer = ConnectPeer();
    ASSERT_NE(peer, nullptr);

    const QByteArray sent(10000, 'x');
    peer->write(sent);
    peer->flush();
    peer->disconnectFromHost();

    ASSERT_TRUE(WaitUntil([&] { return !window.texts.isEmpty() && window.texts.back().isEmpty(); }));
    EXPECT_FALSE(socket.IsOpen());
    QByteArray joined;
    for (qsizetype i = 0; i + 1 < window.texts.size(); ++i) {
        EXPECT_GT(window.texts[i].size(), 0);
        EXPECT_LE(window.texts[i].size(), TcpSocket::kReceiveCapacity);
        joined += window.texts[i];
    }
    EXPECT_EQ(joined, sent);
}

TEST_F(TcpSocketTest, AFloodIsHandedOverOnePieceAtATimeAndWhole)
{
    ReceiveRecorder window;
    socket.receiveWindow = &window;
    QTcpSocket* peer = ConnectPeer();
    ASSERT_NE(peer, nullptr);

    // Far more than the socket holds at once; all of it still arrives, in order.
    QByteArray sent;
    for (int i = 0; sent.size() < 4 * 1024 * 1024; ++i)
        sent += QByteArray::number(i) + ' ';
    peer->write(sent);
    peer->disconnectFromHost();

    ASSERT_TRUE(WaitUntil([&] { return !window.texts.isEmpty() && window.texts.back().isEmpty(); }, 60000));
    QByteArray joined;
    for (qsizetype i = 0; i + 1 < window.texts.size(); ++i) {
        EXPECT_LE(window.texts[i].size(), TcpSocket::kReceiveCapacity);
        joined += window.texts[i];
    }
    EXPECT_TRUE(joined == sent) << joined.size() << " of " << sent.size() << " bytes";
    EXPECT_EQ(window.overtaken, 0) << "of " << window.texts.size() << " messages";
}

TEST_F(TcpSocketTest, AReceiveWindowThatIsGoneGetsNothing)
{
    auto window = std::make_unique<ReceiveRecorder>();
    socket.receiveWindow = window.get();
    QTcpSocket* peer = ConnectPeer();
    ASSERT_NE(peer, nullptr);
    window.reset();

    peer->write("late");
    peer->flush();
    peer->disconnectFromHost();
    // The socket still notices the close and shuts itself.
    EXPECT_TRUE(WaitUntil([this] { return !socket.IsOpen(); }));
}
