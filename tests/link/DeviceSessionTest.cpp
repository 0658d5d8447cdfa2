// The send paths on a pseudo-terminal: the panel's session with its command
// pause and what a stop does to a send of a connection that has ended, and
// the headless link's gap counted from the previous write.

#include "DeviceLink.h"
#include "DeviceSession.h"
#include "PtyPair.h"
#include "TimedWriteDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

TEST(CommandPauseTest, RunsItsTimeWithoutAStop)
{
    const auto start = Clock::now();
    DeviceSession::CommandPause(100ms, {});
    EXPECT_GE(Clock::now() - start, 100ms);
}

TEST(CommandPauseTest, AStopEndsItAtOnce)
{
    std::stop_source stop;
    const auto start = Clock::now();
    // An hour-long pause, so only the stop can end it; whether the stop comes
    // before the wait begins or during it, the pause ends.
    std::thread sender([token = stop.get_token()] { DeviceSession::CommandPause(1h, token); });
    stop.request_stop();
    sender.join();
    EXPECT_LT(Clock::now() - start, 5s);
}

TEST(DeviceSessionSendTest, WritesNothingOnceItsStopIsRequested)
{
    PtyPair pty;
    ASSERT_TRUE(pty.Valid());
    DeviceSession session;
    ASSERT_TRUE(session.OpenChannel(pty.SlavePath(), 115200));

    std::stop_source ended;
    ended.request_stop();
    EXPECT_EQ(session.Send("#upper:80/00", ended.get_token()), 0u);
    // A sender without a stop, after it on the same thread: the line carries its command alone.
    EXPECT_EQ(session.Send("@R 19 !"), 7u);
    EXPECT_EQ(pty.Read(7), "@R 19 !");
    session.ClosePort();
    EXPECT_EQ(pty.ReadNow(), "");
}

// The pauses a session asked for, each waited out in full.
class PauseLog {
public:
    DeviceSession::Pause Pause()
    {
        return [this](std::chrono::milliseconds time, std::stop_token stop) {
            {
                std::lock_guard hold(lock_);
                times_.push_back(time);
            }
            DeviceSession::CommandPause(time, stop);
        };
    }
    std::vector<std::chrono::milliseconds> Taken()
    {
        std::lock_guard hold(lock_);
        return std::exchange(times_, {});
    }

private:
    std::mutex lock_;
    std::vector<std::chrono::milliseconds> times_;
};

// The panel's session: no two writes come closer than the pause, and after a
// quiet line its senders still pause in full before every write.
class DeviceSessionPacingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.Valid());
        session.SetPause(pauses.Pause());
        opened = Clock::now();
        ASSERT_TRUE(session.OpenChannel(pty.SlavePath(), kBaud));
    }

    static constexpr std::uint32_t kBaud = 9600;  // a command's time on the line is plain to see
    PtyPair pty;
    std::shared_ptr<WriteTimes> writes = std::make_shared<WriteTimes>();
    DeviceSession session{std::make_unique<TimedWriteDevice>(writes)};
    PauseLog pauses;
    Clock::time_point opened;
};

TEST_F(DeviceSessionPacingTest, PausesInFullBeforeEveryWrite)
{
    const std::string commands[] = {"#upper:80/00", "@R 19 !", "@T 19 type=Hall !"};
    for (const std::string& command : commands)
        ASSERT_EQ(session.Send(command), command.size());
    const auto written = writes->All();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_GE(written[0].at - opened, 100ms);
    for (std::size_t i = 1; i < written.size(); ++i)
        EXPECT_GE(written[i].at - written[i - 1].at, 100ms) << "write " << i;
    EXPECT_EQ(pauses.Taken(), std::vector(3, 100ms));

    // The line quiet for longer than the pause.
    std::this_thread::sleep_for(150ms);
    ASSERT_EQ(session.Send("@R 19 !"), 7u);
    EXPECT_EQ(pauses.Taken(), std::vector{100ms}) << "the panel pauses before every write";
    EXPECT_EQ(pty.Read(12 + 7 + 17 + 7), "#upper:80/00@R 19 !@T 19 type=Hall !@R 19 !");
    session.ClosePort();
}

// The headless link paced from the previous write (the hub's): no two writes
// come closer than the pause after the previous one's last byte left the
// port, the open counting as a write; after a quiet line a command goes out at once.
TEST(DeviceLinkPacingTest, KeepsTheGapFromThePreviousWriteAndGoesAtOnceAfterAQuietLine)
{
    constexpr std::uint32_t kBaud = 9600;
    PtyPair pty;
    ASSERT_TRUE(pty.Valid());
    auto writes = std::make_shared<WriteTimes>();
    DeviceLink link([writes](const std::string&) { return std::make_unique<TimedWriteDevice>(writes); });
    link.SetPacing(DeviceLink::Pacing::FromPreviousWrite);
    const auto opened = Clock::now();
    DeviceLink::OpenFailure failure;
    ASSERT_TRUE(link.Open(pty.SlavePath(), kBaud, failure)) << failure.error;

    const std::string commands[] = {"#upper:80/00", "@R 19 !", "@T 19 type=Hall !"};
    for (const std::string& command : commands)
        ASSERT_TRUE(link.Send(command));
    const auto written = writes->All();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_GE(written[0].at - opened, 100ms) << "the open counts as a write: another program may have written just before";
    for (std::size_t i = 1; i < written.size(); ++i) {
        // Ten bits a byte at the line's speed.
        const auto lineTime = std::chrono::microseconds(written[i - 1].bytes.size() * 10'000'000 / kBaud);
        EXPECT_GE(written[i].at - written[i - 1].at, 100ms + lineTime) << "write " << i;
    }

    // The line quiet for longer than the gap: the next write does not wait
    // the pause again (a full pause would put it 100 ms after the call).
    std::this_thread::sleep_until(link.NextWriteAt() + 50ms);
    const auto call = Clock::now();
    ASSERT_TRUE(link.Send("@R 19 !"));
    EXPECT_LT(writes->All().back().at - call, 100ms) << "nothing left to wait";
    EXPECT_EQ(pty.Read(12 + 7 + 17 + 7), "#upper:80/00@R 19 !@T 19 type=Hall !@R 19 !");
}

}  // namespace
