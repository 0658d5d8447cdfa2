// The serial channel on real pseudo-terminals: the channel opens the slave,
// the test plays the device on the master. These tests wait in real time
// (the channel's 500 ms receive pause is part of what they check). They judge
// the order of events where they can; where a duration is the point, lower
// bounds are measured from a moment before the cause and upper bounds leave
// room for a loaded machine. Exact figures belong to the benchmark.

#include "MySerialPortComm.h"
#include "PosixSerialDevice.h"
#include "Protocol.h"
#include "PtyPair.h"
#include "RuntimeFolder.h"
#include "VirtualPortDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kBaud = 115200;
// A close must not wait for the monitor's 500 ms receive pause or any other
// time-out of it; this bound still tells that apart from a close that is only
// slow because the machine is busy.
constexpr long long kPromptMs = 400;

struct Notification {
    int message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    Clock::time_point when;
    bool operator==(const Notification& other) const
    {
        return message == other.message && wParam == other.wParam && lParam == other.lParam;
    }
};

void PrintTo(const Notification& n, std::ostream* out)
{
    *out << "{" << n.message << ", " << n.wParam << ", " << n.lParam << "}";
}

// Stands in for the main window: keeps what the channel posts.
class Recorder {
public:
    NotificationSink Sink(bool alive = true)
    {
        return {[this](int message, std::uintptr_t wParam, std::intptr_t lParam) {
                    std::lock_guard lock(mutex_);
                    posted_.push_back({message, wParam, lParam, Clock::now()});
                    changed_.notify_all();
                },
                [this, alive] {
                    std::lock_guard lock(mutex_);
                    ++asked_;
                    changed_.notify_all();
                    return alive;
                }};
    }

    bool WaitForCount(std::size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return posted_.size() >= count; });
    }

    // The channel asks whether its target is alive right before each post.
    bool WaitUntilAsked(std::size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return asked_ >= count; });
    }

    std::vector<Notification> Posted()
    {
        std::lock_guard lock(mutex_);
        return posted_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Notification> posted_;
    std::size_t asked_ = 0;
};

double CpuMilliseconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// CPU the whole process spends while the test thread sleeps for a second.
double CpuOverOneSecond()
{
    const double before = CpuMilliseconds();
    std::this_thread::sleep_for(1s);
    return CpuMilliseconds() - before;
}

long long MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string Pattern(std::size_t count)
{
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

std::string ReadString(MySerialPortComm& channel, std::size_t capacity = protocol::kReceiveCapacity)
{
    std::vector<char> buffer(protocol::kReceiveBufferSize);
    return std::string(buffer.data(), channel.ReadAvailable(buffer.data(), capacity));
}

// A channel open on a fresh pseudo-terminal with a recorder as its notify target,
// set after the open as the main window does.
class OpenChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty_.Valid());
        ASSERT_TRUE(channel_.OpenChannel(pty_.SlavePath(), kBaud));
        channel_.SetNotifyWindow(recorder_.Sink());
    }

    PtyPair pty_;
    MySerialPortComm channel_;
    Recorder recorder_;
};

// ---- Opening and closing ------------------------------------------------------

TEST(SerialChannelOpen, OpenCloseCyclesEndTheMonitorPromptly)
{
    PtyPair pty;
    ASSERT_TRUE(pty.Valid());
    MySerialPortComm channel;
    channel.ClosePort();  // closed: nothing happens
    for (int cycle = 0; cycle < 20; ++cycle) {
        ASSERT_TRUE(channel.OpenChannel(pty.SlavePath(), kBaud)) << "cycle " << cycle;
        EXPECT_TRUE(channel.IsOpen());
        EXPECT_TRUE(channel.HasMonitor());
        const auto start = Clock::now();
        channel.ClosePort();
        EXPECT_LT(MillisecondsSince(start), kPromptMs) << "cycle " << cycle;
        EXPECT_FALSE(channel.IsOpen());
        EXPECT_FALSE(channel.HasMonitor());
    }
    // Opening an open channel closes the old port first.
    ASSERT_TRUE(channel.OpenChannel(pty.SlavePath(), kBaud));
    ASSERT_TRUE(channel.OpenChannel(pty.SlavePath(), kBaud));
    EXPECT_TRUE(channel.HasMonitor());
}

TEST(SerialChannelOpen, ClosedChannelDoesNothing)
{
    MySerialPortComm channel;
    char buffer[16] = {};
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_EQ(channel.WriteBytes("@R 19 !", 7), 0u);
    EXPECT_EQ(channel.ReadAvailable(buffer, sizeof buffer), 0u);
    EXPECT_FALSE(channel.SetLineSettings(kBaud));
    EXPECT_FALSE(channel.ConfigurePort());
    EXPECT_FALSE(channel.StopMonitor());
}

TEST(SerialChannelOpen, BadNamesFailAndLeaveThePortClosed)
{
    const fs::path file = fs::temp_directory_path() / ("quil-not-a-port-" + std::to_string(::getpid()));
    std::ofstream(file) << "text";
    const std::string names[] = {
        "",                          // /dev/ is a folder
        "ttyQUIL_NO_SUCH_PORT",      // neither in /dev nor published
        "/nonexistent/ttyUSB0",
        "/dev/null",                 // exists, but is no terminal
        file.string(),
    };
    MySerialPortComm channel;
    for (const auto& name : names) {
        EXPECT_FALSE(channel.OpenChannel(name, kBaud)) << name;
        EXPECT_FALSE(channel.IsOpen()) << name;
        EXPECT_FALSE(channel.HasMonitor()) << name;
    }
    fs::remove(file);
    PtyPair pty;
    ASSERT_TRUE(pty.Valid());
    EXPECT_TRUE(channel.OpenChannel(pty.SlavePath(), kBaud));
}

TEST(SerialChannelOpen, SecondOpenOfTheSamePortFailsFromThisProcessAndAnother)
{
    PtyPair pty;
    ASSERT_TRUE(pty.Valid());
    auto first = std::make_unique<MySerialPortComm>();
    ASSERT_TRUE(first->OpenChannel(pty.SlavePath(), kBaud));

    MySerialPortComm second;
    EXPECT_FALSE(second.OpenChannel(pty.SlavePath(), kBaud));
    EXPECT_FALSE(second.IsOpen());

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // No monitor starts here, since the open itself is expected to fail.
        MySerialPortComm other;
        ::_exit(other.OpenChannel(pty.SlavePath(), kBaud) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another process opened the port too";

    // The refused opens leave the first one's exclusive mode as it was. Root
    // opens past it, so it is read back; anyone else is refused by it.
    const int probe = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) {
        EXPECT_EQ(errno, EBUSY);
    } else {
        int exclusive = 0;
        EXPECT_EQ(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 1) << "a refused open lifted the holder's exclusive mode";
        ::close(probe);
    }

    // The first still works, and its destructor lets the port go.
    EXPECT_EQ(first->WriteBytes("ok", 2), 2u);
    EXPECT_EQ(pty.Read(2), "ok");
    first.reset();
    EXPECT_TRUE(second.OpenChannel(pty.SlavePath(), kBaud));
}

class LineSettingsTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(LineSettingsTest, ReadBackAsSet)
{
    PtyPair pty;
    ASSERT_TRUE(pty.Valid());
    MySerialPortComm channel;
    ASSERT_TRUE(channel.OpenChannel(pty.SlavePath(), GetParam()));
    LineSettings line;
    ASSERT_TRUE(channel.ReadLineSettings(line));
    EXPECT_EQ(line.baud, GetParam());
    EXPECT_EQ(line.dataBits, 8u);
    EXPECT_FALSE(line.parity);
    EXPECT_EQ(line.stopBits, 1u);
    EXPECT_TRUE(line.raw);
}

// The main window's baud list.
INSTANTIATE_TEST_SUITE_P(BaudList, LineSettingsTest,
                         ::testing::Values(2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 115200u, 230400u, 260800u));

TEST_F(OpenChannelTest, EveryByteValuePassesUnchangedBothWays)
{
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[static_cast<std::size_t>(i)] = static_cast<char>(i);

    ASSERT_TRUE(pty_.Write(all));
    ASSERT_TRUE(recorder_.WaitForCount(1, 5s));
    EXPECT_EQ(ReadString(channel_), all);
    EXPECT_EQ(pty_.ReadNow(), "") << "the line echoed received bytes";

    EXPECT_EQ(channel_.WriteBytes(all.data(), all.size()), all.size());
    EXPECT_EQ(pty_.Read(all.size()), all);
}

// A device whose steps after the open can be made to fail.
class FailingStepDevice : public PosixSerialDevice {
public:
    enum class Step { None, RawMode, Purge, GetLine, SetLine };
    explicit FailingStepDevice(Step step) : step_(step) {}
    bool SetRawMode() override { return step_ != Step::RawMode && PosixSerialDevice::SetRawMode(); }
    bool Purge(bool receive, bool transmit) override
    {
        return !(step_ == Step::Purge && receive && transmit) && PosixSerialDevice::Purge(receive, transmit);
    }
    bool GetLineSettings(LineSettings& line) override
    {
        return step_ != Step::GetLine && PosixSerialDevice::GetLineSettings(line);
    }
    bool SetLineSettings(const LineSettings& line) override
    {
        return step_ != Step::SetLine && PosixSerialDevice::SetLineSettings(line);
    }

private:
    Step step_;
};

TEST(SerialChannelOpen, ALaterStepFailingLeavesThePortOpenWithItsMonitor)
{
    using Step = FailingStepDevice::Step;
    struct Case {
        Step step;
        std::uint32_t baud;
    };
    const Case cases[] = {
        {Step::RawMode, kBaud},
        {Step::Purge, kBaud},
        {Step::GetLine, kBaud},
        {Step::SetLine, kBaud},
        {Step::None, 0},  // a speed of 0 would hang the line up
    };
    PtyPair pty;
    ASSERT_TRUE(pty.Valid());
    for (const auto& c : cases) {
        MySerialPortComm channel(std::make_unique<FailingStepDevice>(c.step));
        EXPECT_FALSE(channel.OpenChannel(pty.SlavePath(), c.baud)) << static_cast<int>(c.step);
        EXPECT_TRUE(channel.IsOpen()) << static_cast<int>(c.step);
        EXPECT_TRUE(channel.HasMonitor()) << static_cast<int>(c.step);
        channel.ClosePort();
        EXPECT_FALSE(channel.IsOpen());
    }
}

// ---- Receiving ------------------------------------------------------------------

TEST_F(OpenChannelTest, OneByteIsNotAnnouncedABurstIsAnnouncedOnceAfterThePause)
{
    channel_.portNumber = 3;
    ASSERT_TRUE(pty_.Write("#"));
    EXPECT_FALSE(recorder_.WaitForCount(1, 800ms)) << "one byte is below the threshold";

    // A reply that comes in two parts within the pause is one chunk.
    const auto sent = Clock::now();
    ASSERT_TRUE(pty_.Write("Type:HDMI 2.0 8x8 Matrix\r\n"));
    std::this_thread::sleep_for(150ms);
    ASSERT_TRUE(pty_.Write("master>>" + std::string(200, 'x')));
    ASSERT_TRUE(recorder_.WaitForCount(1, 5s));
    const auto first = recorder_.Posted().front();
    EXPECT_EQ(first, (Notification{protocol::WM_COMM_RECEIVE, 3, 0, {}}));
    // The pause starts after the write, so it cannot end sooner than this; a
    // busy machine may only make the announcement later.
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(first.when - sent).count();
    EXPECT_GE(delay, 450);
    EXPECT_LE(delay, 1500);

    EXPECT_EQ(ReadString(channel_), "#Type:HDMI 2.0 8x8 Matrix\r\nmaster>>" + std::string(200, 'x'));
    EXPECT_FALSE(recorder_.WaitForCount(2, 700ms)) << "the bytes of the pause were announced twice";
    EXPECT_EQ(ReadString(channel_), "");
}

TEST_F(OpenChannelTest, NothingIsPostedToATargetThatIsGoneAndANewTargetIsUsedAtOnce)
{
    Recorder gone;
    channel_.SetNotifyWindow(gone.Sink(false));
    ASSERT_TRUE(pty_.Write("first reply"));
    // Only once the channel has asked may the target change, or the first
    // announcement could go to the new one.
    ASSERT_TRUE(gone.WaitUntilAsked(1, 5s));
    EXPECT_TRUE(gone.Posted().empty());
    EXPECT_EQ(ReadString(channel_), "first reply");

    channel_.SetNotifyWindow(recorder_.Sink());
    ASSERT_TRUE(pty_.Write("second"));
    ASSERT_TRUE(recorder_.WaitForCount(1, 5s));
    EXPECT_EQ(ReadString(channel_), "second");
    EXPECT_TRUE(gone.Posted().empty());
}

TEST_F(OpenChannelTest, AReadStopsAtTheCapacityAndLeavesTheRestQueued)
{
    // More than the pseudo-terminal holds at once, so the device keeps writing
    // while the channel reads.
    const std::string sent = Pattern(20000);
    std::thread device([&] { EXPECT_TRUE(pty_.Write(sent)); });
    ASSERT_TRUE(recorder_.WaitForCount(1, 5s));
    // Less than the line discipline holds by now, so the stop is the capacity's.
    std::string received = ReadString(channel_, 1000);
    EXPECT_EQ(received.size(), 1000u);
    // The rest in reads of the window's size; how much each finds depends on
    // how fast the device keeps up. A read that finds nothing waits for the
    // next announcement.
    for (std::size_t announced = 1; received.size() < sent.size();) {
        const std::string more = ReadString(channel_);
        ASSERT_LE(more.size(), protocol::kReceiveCapacity);
        received += more;
        if (more.empty()) {
            ASSERT_TRUE(recorder_.WaitForCount(++announced, 5s)) << received.size() << " bytes read";
        }
    }
    device.join();
    EXPECT_TRUE(received == sent) << "bytes lost or reordered";
    EXPECT_EQ(ReadString(channel_), "");
}

TEST_F(OpenChannelTest, NothingQueuedReadsNothing)
{
    EXPECT_EQ(ReadString(channel_), "");
}

TEST_F(OpenChannelTest, UnreadBytesCostNoCpu)
{
    // Neither a byte below the threshold nor an announced but unread reply may
    // keep the monitor waking.
    ASSERT_TRUE(pty_.Write("#"));
    ASSERT_TRUE(pty_.Write("reply nobody reads"));
    ASSERT_TRUE(recorder_.WaitForCount(1, 5s));
    EXPECT_LT(CpuOverOneSecond(), 100.0);
    EXPECT_EQ(recorder_.Posted().size(), 1u);
}

// The real line with the receive pause stretched far beyond any delay of a
// busy machine, so that a close surely comes while the monitor is inside it.
class LongPauseDevice : public PosixSerialDevice {
public:
    // On a line that is not hung up, the monitor waits for the wake alone only in its pause.
    bool WaitWake(int) override
    {
        {
            std::lock_guard lock(mutex_);
            pausing_ = true;
            changed_.notify_all();
        }
        const bool woken = PosixSerialDevice::WaitWake(60'000);
        std::lock_guard lock(mutex_);
        cutShort_ = woken;
        return woken;
    }

    bool WaitUntilPausing()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return pausing_; });
    }

    bool PauseCutShort()
    {
        std::lock_guard lock(mutex_);
        return cutShort_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool pausing_ = false;
    bool cutShort_ = false;
};

TEST(SerialChannelReceive, CloseDuringTheReceivePauseEndsItAndPostsNothing)
{
    PtyPair pty;
    ASSERT_TRUE(pty.Valid());
    auto device = std::make_unique<LongPauseDevice>();
    auto* line = device.get();
    MySerialPortComm channel(std::move(device));
    Recorder recorder;
    ASSERT_TRUE(channel.OpenChannel(pty.SlavePath(), kBaud));
    channel.SetNotifyWindow(recorder.Sink());
    ASSERT_TRUE(pty.Write("a reply"));
    ASSERT_TRUE(line->WaitUntilPausing());

    const auto start = Clock::now();
    channel.ClosePort();
    EXPECT_LT(MillisecondsSince(start), kPromptMs);
    EXPECT_TRUE(line->PauseCutShort()) << "the close waited for the pause to run out";
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_TRUE(recorder.Posted().empty()) << "the monitor is gone, so nothing can follow";
}

// ---- Writing --------------------------------------------------------------------

TEST_F(OpenChannelTest, WritesFromTwoThreadsNeverInterleave)
{
    // The long command does not fit the pseudo-terminal at once, so its write
    // is split and has to wait for room.
    const std::string poll(protocol::kStatusAll);
    const std::string name = "@T 19 type=" + std::string(6000, 'N') + " !";
    constexpr int kEach = 20;
    const std::size_t total = kEach * (poll.size() + name.size());

    std::string received;
    std::thread device([&] { received = pty_.Read(total, 10s); });
    auto writer = [&](const std::string& command) {
        for (int i = 0; i < kEach; ++i) {
            // Sent from a buffer that is gone once the call returns.
            std::string copy = command;
            EXPECT_EQ(channel_.WriteBytes(copy.data(), copy.size()), command.size());
            std::fill(copy.begin(), copy.end(), '!');
        }
    };
    std::thread a(writer, poll);
    std::thread b(writer, name);
    a.join();
    b.join();
    device.join();

    ASSERT_EQ(received.size(), total);
    int polls = 0, names = 0;
    for (std::size_t at = 0; at < received.size();) {
        if (received.compare(at, poll.size(), poll) == 0) {
            ++polls;
            at += poll.size();
        } else if (received.compare(at, name.size(), name) == 0) {
            ++names;
            at += name.size();
        } else {
            FAIL() << "a command was cut by another at byte " << at;
        }
    }
    EXPECT_EQ(polls, kEach);
    EXPECT_EQ(names, kEach);
}

// ---- The line going away ---------------------------------------------------------

// A private runtime folder, so that a port can be published by name.
class PublishedPortTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(VirtualPortDirectory::Ensure()); }

    static void Publish(const std::string& name, const std::string& target)
    {
        const fs::path link = fs::path(VirtualPortDirectory::Path()) / name;
        fs::remove(link);
        fs::create_symlink(target, link);
    }

    RuntimeFolder runtime_;
};

TEST_F(PublishedPortTest, AHungUpLineCostsNoCpuSendsNothingAndTheReturnedPortOpens)
{
    const std::string name = "ttyQUILHUP";
    auto pty = std::make_unique<PtyPair>();
    ASSERT_TRUE(pty->Valid());
    Publish(name, pty->SlavePath());
    MySerialPortComm channel;
    ASSERT_TRUE(channel.OpenChannel(name, kBaud));
    EXPECT_EQ(channel.PortPath(), VirtualPortDirectory::Path() + "/" + name);
    Recorder recorder;
    channel.SetNotifyWindow(recorder.Sink());

    pty->Close();  // the other end goes away
    // The target hears of it once, through the notifications.
    ASSERT_TRUE(recorder.WaitForCount(1, 5s));
    EXPECT_LT(CpuOverOneSecond(), 100.0) << "the monitor spins on the dead line";
    ASSERT_EQ(recorder.Posted().size(), 1u);
    EXPECT_EQ(recorder.Posted()[0].message, protocol::WM_COMM_HANGUP);
    EXPECT_EQ(channel.WriteBytes("#upper:80/00", 12), 0u);
    EXPECT_EQ(ReadString(channel), "");
    EXPECT_TRUE(channel.IsOpen());

    const auto start = Clock::now();
    channel.ClosePort();
    EXPECT_LT(MillisecondsSince(start), kPromptMs);
    EXPECT_FALSE(channel.IsOpen());

    // The port comes back (the simulator publishes a new terminal under the same name).
    pty = std::make_unique<PtyPair>();
    ASSERT_TRUE(pty->Valid());
    Publish(name, pty->SlavePath());
    ASSERT_TRUE(channel.OpenChannel(name, kBaud));
    ASSERT_TRUE(pty->Write("back again"));
    ASSERT_TRUE(recorder.WaitForCount(2, 5s));
    EXPECT_EQ(recorder.Posted()[1].message, protocol::WM_COMM_RECEIVE);
    EXPECT_EQ(ReadString(channel), "back again");
    EXPECT_EQ(channel.WriteBytes("@R 19 !", 7), 7u);
    EXPECT_EQ(pty->Read(7), "@R 19 !");
}

// ---- The monitor's other events and its failure ----------------------------------

// The real line, with events put in front of what it reports.
class ScriptedEventDevice : public PosixSerialDevice {
public:
    explicit ScriptedEventDevice(std::vector<std::uint32_t> events) : script_(events.begin(), events.end()) {}

    WaitResult WaitEvent(std::uint32_t& events, int timeoutMs) override
    {
        {
            std::lock_guard lock(mutex_);
            if (!script_.empty()) {
                events = script_.front();
                script_.pop_front();
                return WaitResult::Events;
            }
            // The monitor is back to waiting: every scripted event is handled.
            idle_ = true;
            changed_.notify_all();
        }
        return PosixSerialDevice::WaitEvent(events, timeoutMs);
    }

    bool WaitUntilIdle()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return idle_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::uint32_t> script_;
    bool idle_ = false;
};

TEST(SerialChannelEvents, EachLineEventPostsItsMessage)
{
    using namespace serial;
    using protocol::WM_COMM_BREAK, protocol::WM_COMM_ERROR, protocol::WM_COMM_RING, protocol::WM_COMM_RLSD,
        protocol::WM_COMM_TXEMPTY;
    constexpr std::uintptr_t kPort = 9;
    struct Case {
        const char* what;
        std::vector<std::uint32_t> events;
        std::uint32_t mask;
        std::vector<Notification> posted;
    };
    const Case cases[] = {
        {"break", {EV_BREAK}, kDefaultEventMask, {{WM_COMM_BREAK, kPort, 0, {}}}},
        {"line error, none counted on a pty", {EV_ERR}, kDefaultEventMask, {{WM_COMM_ERROR, kPort, 0, {}}}},
        {"ring", {EV_RING}, kDefaultEventMask, {{WM_COMM_RING, kPort, 0, {}}}},
        {"carrier", {EV_RLSD}, kDefaultEventMask, {{WM_COMM_RLSD, kPort, 0, {}}}},
        {"transmit queue empty", {EV_TXEMPTY}, kDefaultEventMask, {{WM_COMM_TXEMPTY, kPort, 0, {}}}},
        {"CTS without a modem status", {EV_CTS}, kDefaultEventMask, {}},
        {"DSR without a modem status", {EV_DSR}, kDefaultEventMask, {}},
        {"event character, never watched", {EV_RXFLAG}, kDefaultEventMask, {}},
        {"bytes, none queued", {EV_RXCHAR}, kDefaultEventMask, {}},
        {"two at once, each posted",
         {EV_BREAK | EV_RING},
         kDefaultEventMask,
         {{WM_COMM_BREAK, kPort, 0, {}}, {WM_COMM_RING, kPort, 0, {}}}},
        {"ring left out of the mask", {EV_RING}, kDefaultEventMask & ~EV_RING, {}},
    };
    PtyPair pty;
    ASSERT_TRUE(pty.Valid());
    for (const auto& c : cases) {
        auto device = std::make_unique<ScriptedEventDevice>(c.events);
        auto* script = device.get();
        MySerialPortComm channel(std::move(device));
        Recorder recorder;
        channel.portNumber = kPort;
        channel.eventMask = c.mask;
        channel.SetNotifyWindow(recorder.Sink());
        ASSERT_TRUE(channel.OpenChannel(pty.SlavePath(), kBaud)) << c.what;
        ASSERT_TRUE(script->WaitUntilIdle()) << c.what;
        channel.ClosePort();
        EXPECT_EQ(recorder.Posted(), c.posted) << c.what;
    }
}

class MaskFailingDevice : public PosixSerialDevice {
public:
    bool SetEventMask(std::uint32_t) override
    {
        errno = EIO;
        return false;
    }
};

TEST(SerialChannelEvents, AMonitorThatCannotWatchTheLineShowsWhyAndAnnouncesNothing)
{
    PtyPair pty;
    ASSERT_TRUE(pty.Valid());
    auto device = std::make_unique<MaskFailingDevice>();
    auto* line = device.get();
    MySerialPortComm channel(std::move(device));
    std::mutex mutex;
    std::condition_variable shown;
    std::vector<std::pair<std::string, std::string>> boxes;
    channel.SetMessageBox([&](const std::string& caption, const std::string& text) {
        std::lock_guard lock(mutex);
        boxes.emplace_back(caption, text);
        shown.notify_all();
    });
    Recorder recorder;
    channel.SetNotifyWindow(recorder.Sink());
    ASSERT_TRUE(channel.OpenChannel(pty.SlavePath(), kBaud));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(shown.wait_for(lock, 5s, [&] { return !boxes.empty(); }));
    }
    char handle[16];
    std::snprintf(handle, sizeof handle, "%x", static_cast<unsigned>(line->Handle()));
    EXPECT_EQ(boxes.front().first, "Class MySerialPortComm");
    EXPECT_EQ(boxes.front().second, std::string("MySerialPortComm(653) : COM0 Call WINAPI SetCommMask(") + handle
                                        + ", 1fd) Fail, thread work invalid! GetLastError() = 5;");

    // The port stays open, but nothing is announced on it.
    EXPECT_TRUE(channel.IsOpen());
    ASSERT_TRUE(pty.Write("a reply"));
    EXPECT_FALSE(recorder.WaitForCount(1, 700ms));
    EXPECT_EQ(ReadString(channel), "a reply");
    channel.ClosePort();
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_EQ(boxes.size(), 1u);
}

}  // namespace

// ---- Exclusive access and the channel's lock ------------------------------------

namespace {

// Another program holding the port: with the tty's exclusive mode, with an
// flock, or neither. The open is refused unless the port is free, even to root
// (whom the exclusive mode alone does not stop), and the close clears the
// exclusive mode only where this open set it.
struct HolderCase {
    const char* name;
    bool exclusive;
    bool locked;
    bool opens;
};

void PrintTo(const HolderCase& c, std::ostream* out) { *out << c.name; }

class ExclusiveOpenTest : public ::testing::TestWithParam<HolderCase> {};

bool ExclusiveMode(int fd)
{
    int exclusive = 0;
    EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    return exclusive != 0;
}

TEST_P(ExclusiveOpenTest, OpensOnlyAFreePortAndClearsOnlyItsOwnMode)
{
    const HolderCase& c = GetParam();
    PtyPair pty;
    ASSERT_TRUE(pty.Valid());
    const int holder = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    if (c.exclusive) {
        ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
    }
    if (c.locked) {
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }

    PosixSerialDevice device;
    const bool opened = device.Open(pty.SlavePath());
    const int error = errno;
    EXPECT_EQ(opened, c.opens);
    if (!c.opens && c.exclusive) {
        EXPECT_EQ(error, EBUSY);
    }
    EXPECT_EQ(ExclusiveMode(holder), c.exclusive || c.opens) << "while the device has its go";

    device.Close();
    EXPECT_EQ(ExclusiveMode(holder), c.exclusive) << "after the device's close";
    ::close(holder);
}

INSTANTIATE_TEST_SUITE_P(Holders, ExclusiveOpenTest,
                         ::testing::Values(HolderCase{"Free", false, false, true},
                                           HolderCase{"HeldExclusiveWithoutALock", true, false, false},
                                           HolderCase{"HeldWithALockOnly", false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An open that waits inside the channel's lock until the test lets it go, and
// a count of the writes that reach the port.
class HeldOpenDevice : public PosixSerialDevice {
public:
    bool Open(const std::string& path) override
    {
        {
            std::unique_lock hold(lock_);
            opening_ = true;
            changed_.notify_all();
            changed_.wait(hold, [&] { return let_; });
        }
        return PosixSerialDevice::Open(path);
    }
    ssize_t Write(const void* bytes, std::size_t count) override
    {
        ++writes;
        return PosixSerialDevice::Write(bytes, count);
    }
    bool WaitUntilOpening()
    {
        std::unique_lock hold(lock_);
        return changed_.wait_for(hold, 5s, [&] { return opening_; });
    }
    void LetOpen()
    {
        {
            std::lock_guard hold(lock_);
            let_ = true;
        }
        changed_.notify_all();
    }

    std::atomic<int> writes{0};

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool opening_ = false;
    bool let_ = false;
};

// Whether a thread of this process sleeps in the kernel (waits for a lock).
bool Asleep(pid_t thread)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && (line[end + 2] == 'S' || line[end + 2] == 'D');
}

// A writer of an ended connection reaches the channel while the port is being
// opened again, and waits for the channel's lock. Its stop, requested while it
// waits, keeps it off the new line: the stop is tested under the lock, where a
// test made before the lock would have let the write through.
TEST(SerialChannelWrite, AStopRequestedWhileAWriteWaitsForTheLockKeepsItOffTheLine)
{
    PtyPair pty;
    ASSERT_TRUE(pty.Valid());
    auto owned = std::make_unique<HeldOpenDevice>();
    HeldOpenDevice& device = *owned;
    MySerialPortComm channel(std::move(owned));
    channel.SetPortName(pty.SlavePath());
    std::thread opener([&] { EXPECT_TRUE(channel.OpenPort()); });
    if (!device.WaitUntilOpening()) {
        device.LetOpen();
        opener.join();
        FAIL() << "the open never began";
    }

    std::stop_source ended;
    std::atomic<pid_t> writerId{0};
    std::size_t written = 99;
    std::thread writer([&] {
        writerId = ::gettid();
        written = channel.WriteBytes("@T 00 00 !", 10, ended.get_token());
    });
    // Past anything it does before the lock, it sleeps on the lock. No event
    // tells that a thread sleeps on a mutex: its state in /proc is looked at.
    const auto limit = Clock::now() + 5s;
    while ((writerId == 0 || !Asleep(writerId)) && Clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(Asleep(writerId)) << "the writer never waited for the lock";

    ended.request_stop();
    device.LetOpen();
    opener.join();
    writer.join();
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(device.writes, 0);
    EXPECT_EQ(pty.ReadNow(), "");
    channel.ClosePort();
}

}  // namespace
