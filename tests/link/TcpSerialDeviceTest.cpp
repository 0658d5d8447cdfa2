// The serial layer over TCP: "tcp://HOST:PORT" names, bytes both ways through
// the channel and its monitor, and a hang-up when the far end closes or resets.
#include "TcpSerialDevice.h"

#include "DeviceLink.h"
#include "MySerialPortComm.h"
#include "Protocol.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Endpoint = TcpSerialDevice::Endpoint;

// Each refused name stands next to an accepted form: 65535 is the last port and 65536 is refused,
// as are 0, a leading zero and a sign. An IPv6 address needs brackets, which the endpoint drops;
// without them the colon before the port could not be told from the address's own.
TEST(TcpSerialDeviceName, TakesHostAndPortAndRefusesTheRest)
{
    const struct {
        const char* name;
        std::optional<Endpoint> endpoint;
    } cases[] = {
        {"tcp://127.0.0.1:4001", Endpoint{"127.0.0.1", 4001}},
        {"tcp://matrix.example:23", Endpoint{"matrix.example", 23}},
        {"tcp://[::1]:8080", Endpoint{"::1", 8080}},
        {"tcp://host:65535", Endpoint{"host", 65535}},
        {"tcp://host:65536", std::nullopt},
        {"tcp://host:0", std::nullopt},
        {"tcp://host:080", std::nullopt},
        {"tcp://host:", std::nullopt},
        {"tcp://host", std::nullopt},
        {"tcp://:4001", std::nullopt},
        {"tcp://::1:4001", std::nullopt},
        {"tcp://host:4001/x", std::nullopt},
        {"tcp://us@host:4001", std::nullopt},
        {"tcp://host:+1", std::nullopt},
        {"ttyUSB0", std::nullopt},
        {"/dev/ttyUSB0", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TcpSerialDevice::ParseName(c.name), c.endpoint) << c.name;
    EXPECT_TRUE(TcpSerialDevice::IsTcpName("tcp://x:1"));
    EXPECT_FALSE(TcpSerialDevice::IsTcpName("ttyS0"));
}

// A listener on a free loopback port; address gets where it listens.
int Listen(int backlog, sockaddr_in& address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 in the cleared address lets the kernel pick a free port, and getsockname then writes
    // the chosen one back, in network byte order.
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, backlog);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return fd;
}

// The far end: a listener on a free loopback port that takes one connection.
class FarEnd {
public:
    FarEnd() : listen_(Listen(1, address_)) { port_ = ntohs(address_.sin_port); }
    ~FarEnd()
    {
        if (peer_ >= 0)
            ::close(peer_);
        ::close(listen_);
    }
    std::string Name() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
    // The kernel completes a connection while it still waits in the listener's queue. A test can
    // therefore open its device first and call this afterwards on the same thread.
    bool Accept()
    {
        pollfd fd{listen_, POLLIN, 0};
        if (::poll(&fd, 1, 3000) != 1)
            return false;
        peer_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        return peer_ >= 0;
    }
    void Send(std::string_view text) { ASSERT_EQ(::send(peer_, text.data(), text.size(), 0), static_cast<ssize_t>(text.size())); }
    // Collects until at least count bytes are there, since TCP may deliver one write in pieces. It
    // can return more than count, and returns less after three seconds of silence or when the
    // connection ends.
    std::string Receive(std::size_t count)
    {
        std::string text;
        while (text.size() < count) {
            pollfd fd{peer_, POLLIN, 0};
            if (::poll(&fd, 1, 3000) != 1)
                break;
            char buffer[256];
            const ssize_t got = ::recv(peer_, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }
    // An orderly close, or a reset as a device server that lost its serial side sends.
    void Close(bool reset)
    {
        if (reset) {
            // Lingering for zero seconds makes close send a reset instead of the orderly end.
            const linger abort{1, 0};
            ::setsockopt(peer_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        ::close(peer_);
        // Marks the descriptor as closed, so the destructor does not close a number that may by
        // then belong to something else.
        peer_ = -1;
    }
    // With the listener gone, a connect to its port is refused at once instead of waiting.
    void StopListening()
    {
        ::close(listen_);
        listen_ = -1;
    }

private:
    // Must stay above listen_: members are initialized in this order, and Listen fills the address
    // while listen_ is being set. Declared later, its own initializer would clear the port again.
    sockaddr_in address_{};
    int listen_ = -1;
    int peer_ = -1;
    std::uint16_t port_ = 0;
};

TEST(TcpSerialDevice, CarriesBytesBothWaysThroughTheLink)
{
    FarEnd far;
    // The connection for programs without a window takes tcp:// names by itself.
    DeviceLink link;
    DeviceLink::OpenFailure failure;
    ASSERT_TRUE(link.Open(far.Name(), 9600, failure)) << std::strerror(failure.error);
    ASSERT_TRUE(far.Accept());
    EXPECT_TRUE(link.Send("@T 11 02 !"));
    EXPECT_EQ(far.Receive(10), "@T 11 02 !");

    // Refresh blocks until the answer is in, so the far end needs its own thread. The first
    // command was read in full above, so the next seven bytes are the request; on anything else
    // the thread sends nothing.
    std::thread device([&] {
        if (far.Receive(7) == "@R 19 !")
            far.Send("\r\n@R 19 !\r\n#Type: Rack 3\n");
    });
    // An EXPECT, not an ASSERT: returning here would destroy a thread that has not been joined,
    // which ends the whole program.
    EXPECT_EQ(link.Refresh(DataKind::Name, 3000ms), DeviceLink::Outcome::Decoded);
    device.join();
    EXPECT_EQ(link.Snapshot().name.View(), "Rack 3");
}

TEST(TcpSerialDevice, KeepsTheBaudRateOnlyToReadItBack)
{
    FarEnd far;
    MySerialPortComm channel(std::make_unique<TcpSerialDevice>());
    channel.startMonitorOnOpen = false;
    // No Accept is needed; the connection completes in the listener's queue.
    ASSERT_TRUE(channel.OpenChannel(far.Name(), 9600));
    LineSettings settings;
    ASSERT_TRUE(channel.ReadLineSettings(settings));
    EXPECT_EQ(settings.baud, 9600u);
    EXPECT_EQ(settings.dataBits, 8u);
    EXPECT_TRUE(settings.raw);
}

TEST(TcpSerialDevice, AClosedOrResetConnectionIsAHangUp)
{
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "orderly close");
        FarEnd far;
        TcpSerialDevice device;
        ASSERT_TRUE(device.Open(far.Name()));
        ASSERT_TRUE(far.Accept());
        ASSERT_TRUE(device.SetEventMask(serial::kDefaultEventMask));
        far.Close(reset);
        std::uint32_t events = 0;
        // Both endings must give the same result, and the state then lasts until Close clears it.
        EXPECT_EQ(device.WaitEvent(events, 3000), SerialDevice::WaitResult::HungUp);
        EXPECT_TRUE(device.IsHungUp());
        // From now on only a wake ends a wait, and at once.
        device.Wake();
        EXPECT_EQ(device.WaitEvent(events, 3000), SerialDevice::WaitResult::Woken);
        device.Close();
        EXPECT_FALSE(device.IsHungUp());
    }
}

TEST(TcpSerialDevice, TheMonitorAnnouncesBytesAndTheHangUp)
{
    FarEnd far;
    MySerialPortComm channel(std::make_unique<TcpSerialDevice>());
    std::mutex lock;
    std::condition_variable posted;
    std::vector<int> messages;
    // The callback and the test share messages under lock; wait_for releases the lock while it
    // waits, so the callback can get in.
    channel.SetNotifyWindow({[&](int message, std::uintptr_t, std::intptr_t) {
                                 std::lock_guard hold(lock);
                                 messages.push_back(message);
                                 posted.notify_all();
                             },
                             nullptr});
    ASSERT_TRUE(channel.OpenChannel(far.Name(), 115200));
    ASSERT_TRUE(far.Accept());
    far.Send("\r\nOK\r\n");
    std::unique_lock hold(lock);
    ASSERT_TRUE(posted.wait_for(hold, 5s, [&] { return messages.size() >= 1; }));
    far.Close(true);
    ASSERT_TRUE(posted.wait_for(hold, 5s, [&] { return messages.size() >= 2; }));
    // Exact equality also checks that the six bytes, which nobody reads, were announced once and
    // before the hang-up.
    EXPECT_EQ(messages, (std::vector<int>{protocol::WM_COMM_RECEIVE, protocol::WM_COMM_HANGUP}));
    // A callback still under way needs this lock; were it held while ClosePort waited for that
    // callback, neither would end.
    hold.unlock();
    // The callback uses locals declared after channel, which are destroyed before it, so the port
    // is closed while they still exist.
    channel.ClosePort();
}

TEST(TcpSerialDevice, WritesAfterTheHangUpSendNothing)
{
    FarEnd far;
    MySerialPortComm channel(std::make_unique<TcpSerialDevice>());
    channel.startMonitorOnOpen = false;
    ASSERT_TRUE(channel.OpenChannel(far.Name(), 115200));
    ASSERT_TRUE(far.Accept());
    far.Close(true);
    // The reset arrives after a moment; the write that meets it marks the line gone.
    std::size_t written = 1;
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (written != 0 && std::chrono::steady_clock::now() < deadline) {
        written = channel.WriteBytes("@T 50 !", 7);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(written, 0u);
}

TEST(TcpSerialDevice, OpenFailsWithTheReason)
{
    TcpSerialDevice device;
    // Cleared first, so an EINVAL left by an earlier call cannot pass for this one.
    errno = 0;
    EXPECT_FALSE(device.Open("tcp://127.0.0.1"));
    EXPECT_EQ(errno, EINVAL);
    FarEnd far;
    const std::string name = far.Name();
    far.StopListening();
    EXPECT_FALSE(device.Open(name));
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_FALSE(device.IsOpen());
    // The .invalid domain is reserved and has no hosts, so the name lookup fails; the device
    // reports that as EHOSTUNREACH.
    EXPECT_FALSE(device.Open("tcp://no-such-host.invalid:4001"));
    EXPECT_EQ(errno, EHOSTUNREACH);
}

// A listener that never accepts, with its queue full: the next connect waits
// for an answer that does not come, as with a device server that is off.
class SilentPeer {
public:
    SilentPeer()
    {
        sockaddr_in address{};
        listen_ = Listen(0, address);
        // Connects until one gets no answer for 200 ms, with at most eight tries. A connect that
        // finishes at once or within that time has only taken a place in the queue.
        for (int i = 0; i < 8 && !full_; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            fillers_.push_back(fd);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                continue;
            pollfd wait{fd, POLLOUT, 0};
            // errno is tested before poll runs, as poll could overwrite it.
            full_ = errno == EINPROGRESS && ::poll(&wait, 1, 200) == 0;
        }
        name_ = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }
    ~SilentPeer()
    {
        for (int fd : fillers_)
            ::close(fd);
        ::close(listen_);
    }
    bool Full() const { return full_; }
    const std::string& Name() const { return name_; }

private:
    int listen_ = -1;
    std::vector<int> fillers_;
    bool full_ = false;
    std::string name_;
};

TEST(TcpSerialDevice, AStopEndsAConnectThatWaitsForItsPeer)
{
    SilentPeer peer;
    if (!peer.Full())
        GTEST_SKIP() << "this kernel answers every connect on loopback";
    DeviceLink link;
    std::stop_source stop;
    DeviceLink::OpenFailure failure;
    // Both flags start at the value that would fail the checks or show nothing yet, so opened
    // turns false only if Open really returned false.
    std::atomic<bool> opened{true};
    std::atomic<bool> returned{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread opener([&] {
        opened = link.Open(peer.Name(), 9600, failure, stop.get_token());
        returned = true;
    });
    std::this_thread::sleep_for(200ms);
    // Were the open to fail by itself this early, the checks below would pass without the stop
    // having done anything.
    EXPECT_FALSE(returned) << "the connect did not wait; the test proves nothing";
    stop.request_stop();
    opener.join();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(opened);
    // The time includes the 200 ms sleep; an open that ended only by its own time-out would exceed
    // this limit.
    EXPECT_LT(took, std::chrono::milliseconds(TcpSerialDevice::kConnectTimeoutMs - 500))
        << "the stop waited for the connect's own time-out";

    // A stop made before the open starts nothing at all.
    DeviceLink again;
    EXPECT_FALSE(again.Open(peer.Name(), 9600, failure, stop.get_token()));
}

}  // namespace
