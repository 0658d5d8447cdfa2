// The network link page, offscreen, connected to a local TCP server that
// floods it with text as fast as the connection takes it, for
// NETLINK_FLOOD_SECONDS (default 20). Reported and checked:
//   - the UI thread's delay in handling a posted event (worst at most 250 ms);
//   - resident memory growth from the connect to the end of the flood,
//     sampled off the UI thread so a stalled UI cannot hide a peak (at most 64 MB);
//   - the log's line count (at most the page's limit);
//   - the page catching up and noticing the close once the flood is over;
//   - no message box.
// The flood is lines of 72 characters, each ending in CR LF; with
// NETLINK_FLOOD_TEXT=unbroken it has no line breaks, so every received piece
// is one log line of up to 4095 characters, the most text the capped log can
// hold. Exits 1 when a check fails.
#include "CDialog_Net_Config.h"
#include "ControlId.h"
#include "DialogLayout.h"
#include "IpAddressEdit.h"
#include "PanelRig.h"
#include "Protocol.h"
#include "TcpSocket.h"
#include "WindowMessage.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using rig::Clock;

constexpr double kDelayLimitMs = 250;
constexpr long kRssGrowthLimitKb = 64 * 1024;
constexpr auto kCatchUpLimit = 15s;

// A peer on 127.0.0.1 that accepts one connection and, once told to go,
// writes text into it as fast as it is taken until told to stop.
class FloodServer {
public:
    explicit FloodServer(bool lineBreaks) : lineBreaks_(lineBreaks)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener_, 1) != 0
            || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
    }
    ~FloodServer()
    {
        Stop();
        if (listener_ >= 0)
            ::close(listener_);
    }
    FloodServer(const FloodServer&) = delete;
    FloodServer& operator=(const FloodServer&) = delete;

    quint16 Port() const { return port_; }
    bool Accepted() const { return accepted_; }
    void Go() { go_ = true; }
    // Ends the flood and closes the connection, as a device that goes away.
    void Stop()
    {
        thread_.request_stop();
        if (thread_.joinable())
            thread_.join();
    }
    std::size_t Sent() const { return sent_; }

private:
    void Run(std::stop_token stop)
    {
        int peer = -1;
        while (peer < 0 && !stop.stop_requested()) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 50) > 0)
                peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        }
        if (peer < 0)
            return;
        accepted_ = true;
        const std::string line = std::string("FLOOD 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ")
            + (lineBreaks_ ? "\r\n" : " ");
        std::string text;
        while (text.size() < 64 * 1024)
            text += line;
        std::size_t at = 0;
        while (!stop.stop_requested()) {
            if (!go_) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            pollfd room{peer, POLLOUT, 0};
            if (::poll(&room, 1, 50) <= 0)
                continue;
            const ssize_t written = ::send(peer, text.data() + at, text.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (written > 0) {
                sent_ += static_cast<std::size_t>(written);
                at = (at + static_cast<std::size_t>(written)) % text.size();
            } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
                break;
            }
        }
        ::close(peer);
    }

    const bool lineBreaks_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> accepted_{false};
    std::atomic<bool> go_{false};
    std::atomic<std::size_t> sent_{0};
    std::jthread thread_;
};

// Counts what reaches the page as WM_SOCKET_RECEIVE, and notes the empty
// text that tells of the peer's close.
class ReceiveCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (const WindowMessage* message = WindowMessage::As(event, protocol::WM_SOCKET_RECEIVE)) {
            bytes += static_cast<std::size_t>(message->Payload().size());
            ++messages;
            closed = closed || message->Payload().isEmpty();
        }
        return false;
    }
    std::size_t bytes = 0;
    std::size_t messages = 0;
    bool closed = false;
};

// The most resident memory seen, sampled on a thread of its own.
class RssSampler {
public:
    RssSampler()
        : thread_([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  peakKb_ = std::max(peakKb_.load(), rig::RssKb());
                  std::this_thread::sleep_for(100ms);
              }
          })
    {
    }
    long Stop()
    {
        thread_.request_stop();
        if (thread_.joinable())
            thread_.join();
        return std::max(peakKb_.load(), rig::RssKb());
    }

private:
    std::atomic<long> peakKb_{0};
    std::jthread thread_;
};

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int seconds = rig::Seconds("NETLINK_FLOOD_SECONDS", 20);

    QApplication app(argc, argv);
    DialogLayout::RegisterFontSubstitutes();
    rig::BoxCounter boxes;
    const char* textKind = std::getenv("NETLINK_FLOOD_TEXT");
    const bool lineBreaks = textKind == nullptr || std::string(textKind) != "unbroken";
    FloodServer server(lineBreaks);
    if (server.Port() == 0) {
        std::fprintf(stderr, "no local TCP server\n");
        return 1;
    }

    TcpSocket socket;
    CDialog_Net_Config page(socket);
    page.SetDevicePortForTesting(server.Port());
    page.openUrl = [](const QUrl&) {};
    page.CreatePage();
    page.show();
    ReceiveCounter received;
    page.installEventFilter(&received);
    ControlId::Get<QPushButton>(&page, CDialog_Net_Config::kPcSwitch)->click();
    ControlId::Get<IpAddressEdit>(&page, CDialog_Net_Config::kDeviceAddress)->SetAddress({127, 0, 0, 1});
    ControlId::Get<QPushButton>(&page, CDialog_Net_Config::kDeviceSwitch)->click();
    if (!socket.IsOpen() || !rig::WaitFor([&] { return server.Accepted(); }, 5s)) {
        std::fprintf(stderr, "the page did not connect\n");
        return 1;
    }
    auto* log = ControlId::Get<QPlainTextEdit>(&page, CDialog_Net_Config::kLog);
    std::printf("network link flood: %d s of %s from 127.0.0.1:%u, load average %.1f at the start\n", seconds,
                lineBreaks ? "72-character lines" : "text without line breaks", server.Port(), rig::LoadAverage());
    std::fflush(stdout);

    rig::RunEventLoopFor(200ms);
    const long startKb = rig::RssKb();
    RssSampler rss;
    rig::UiDelayProbe probe;
    probe.Start();
    const double cpuAtStart = rig::CpuSeconds();
    const auto start = Clock::now();
    server.Go();
    rig::RunEventLoopFor(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = rig::CpuSeconds() - cpuAtStart;
    const std::size_t sent = server.Sent();
    const std::size_t shown = received.bytes;
    const std::size_t messages = received.messages;
    const long peakKb = rss.Stop();
    const int lines = log->document()->blockCount();

    // The device goes away: what it sent is still taken in, then the close is seen.
    server.Stop();
    const auto stopped = Clock::now();
    const bool caughtUp = rig::WaitFor([&] { return received.closed; }, kCatchUpLimit);
    const double catchUp = std::chrono::duration<double>(Clock::now() - stopped).count();
    probe.Stop();

    std::printf("the server wrote %.1f MB (%.1f MB/s); the page was handed %.1f MB in %zu messages (%.1f MB/s)\n",
                static_cast<double>(sent) / 1e6, static_cast<double>(sent) / 1e6 / wall,
                static_cast<double>(shown) / 1e6, messages, static_cast<double>(shown) / 1e6 / wall);
    std::printf("CPU %.1f %% of one core; load average %.1f at the end\n", 100 * cpu / wall, rig::LoadAverage());
    std::printf("RSS: %.1f MB at the start of the flood, most %.1f MB: growth %ld kB (limit %ld kB)\n",
                static_cast<double>(startKb) / 1024, static_cast<double>(peakKb) / 1024, peakKb - startKb,
                kRssGrowthLimitKb);
    std::printf("log: %d lines at the end of the flood (limit %d)\n", lines, CDialog_Net_Config::kLogLineLimit);
    if (caughtUp)
        std::printf("after the flood the page caught up and saw the close in %.1f s\n", catchUp);
    else
        std::printf("after the flood the page had not caught up within %.0f s\n",
                    std::chrono::duration<double>(kCatchUpLimit).count());
    probe.Print(kDelayLimitMs);
    for (const std::string& text : boxes.Texts())
        std::printf("message box: %s\n", text.c_str());

    rig::Checks check;
    check(shown > 0, "the page was handed nothing of the flood");
    check(peakKb - startKb <= kRssGrowthLimitKb, "memory grew by more than 64 MB during the flood");
    check(probe.Count() > 0 && probe.Worst() <= kDelayLimitMs, "the UI thread took longer than 250 ms for a posted event");
    check(lines <= CDialog_Net_Config::kLogLineLimit, "the log holds more lines than its limit");
    check(caughtUp, "the page did not catch up after the flood");
    check(boxes.Texts().empty(), "a message box came up");
    return check.Passed() ? 0 : 1;
}
