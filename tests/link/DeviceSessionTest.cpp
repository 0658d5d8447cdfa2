// The session's send path on a pseudo-terminal: the command pause, and what a
// stop does to a send of a connection that has ended.

#include "DeviceSession.h"
#include "PtyPair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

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

}  // namespace
