// The sender that takes the window's commands: order, the pause before each
// write, a caller that never waits, and what a drop leaves off the line.

#include "CommandSender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A line that records each write whole, with its time, and the pauses before.
class RecordingLine {
public:
    CommandSender::Write Writer()
    {
        return [this](const std::string& command, std::stop_token stop) -> std::size_t {
            std::lock_guard hold(lock_);
            if (stop.stop_requested())
                return 0;
            writes_.push_back({command, Clock::now()});
            changed_.notify_all();
            return command.size();
        };
    }
    bool WaitForWrites(std::size_t count)
    {
        std::unique_lock hold(lock_);
        return changed_.wait_for(hold, 5s, [&] { return writes_.size() >= count; });
    }
    std::vector<std::string> Commands()
    {
        std::lock_guard hold(lock_);
        std::vector<std::string> commands;
        for (const auto& write : writes_)
            commands.push_back(write.command);
        return commands;
    }
    Clock::time_point TimeOf(std::size_t index)
    {
        std::lock_guard hold(lock_);
        return writes_.at(index).at;
    }

private:
    struct Write {
        std::string command;
        Clock::time_point at;
    };
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Write> writes_;
};

CommandSender::Pause RealPause()
{
    return [](std::chrono::milliseconds time, std::stop_token stop) {
        std::mutex lock;
        std::condition_variable_any never;
        std::unique_lock hold(lock);
        never.wait_for(hold, stop, time, [] { return false; });
    };
}

TEST(CommandSenderTest, WritesEachCommandInOrderAPauseAfterThePreviousOne)
{
    RecordingLine line;
    CommandSender sender(100ms, RealPause(), line.Writer());
    const std::vector<std::string> burst = {"@T 01 02 !", "@T 0F 03 !", "#upper:80/00", "@R 19 !"};
    const auto queued = Clock::now();
    for (const std::string& command : burst)
        sender.Queue(command);
    // The caller never waits out a pause.
    EXPECT_LT(Clock::now() - queued, 50ms);

    ASSERT_TRUE(line.WaitForWrites(burst.size()));
    EXPECT_EQ(line.Commands(), burst);
    EXPECT_GE(line.TimeOf(0) - queued, 100ms);
    for (std::size_t i = 1; i < burst.size(); ++i)
        EXPECT_GE(line.TimeOf(i) - line.TimeOf(i - 1), 100ms) << "write " << i;
}

TEST(CommandSenderTest, RunsEachFollowUpAfterItsOwnWrite)
{
    RecordingLine line;
    CommandSender sender(1ms, RealPause(), line.Writer());
    std::mutex lock;
    std::vector<std::size_t> writtenBefore;  // writes on the line when each follow-up ran
    for (int i = 0; i < 3; ++i)
        sender.Queue("c" + std::to_string(i), [&] {
            std::lock_guard hold(lock);
            writtenBefore.push_back(line.Commands().size());
        });
    ASSERT_TRUE(line.WaitForWrites(3));
    sender.Queue("marker");  // its write comes after the last follow-up has run
    ASSERT_TRUE(line.WaitForWrites(4));
    std::lock_guard hold(lock);
    EXPECT_EQ(writtenBefore, (std::vector<std::size_t>{1, 2, 3}));
}

TEST(CommandSenderTest, ADropEndsThePauseAndWritesNothingQueuedBeforeIt)
{
    RecordingLine line;
    // Until opened, a pause only a drop ends.
    std::mutex lock;
    std::condition_variable_any opened;
    bool open = false;
    auto gate = [&](std::chrono::milliseconds, std::stop_token stop) {
        std::unique_lock hold(lock);
        opened.wait(hold, stop, [&] { return open; });
    };
    CommandSender sender(100ms, gate, line.Writer());
    bool followedUp = false;
    sender.Queue("@T 01 02 !", [&] { followedUp = true; });
    sender.Queue("@T 02 02 !");
    const auto start = Clock::now();
    sender.Drop();
    EXPECT_LT(Clock::now() - start, 5s);

    // The sender goes on with what is queued after the drop, and only that.
    {
        std::lock_guard hold(lock);
        open = true;
    }
    opened.notify_all();
    sender.Queue("@R 19 !");
    ASSERT_TRUE(line.WaitForWrites(1));
    EXPECT_EQ(line.Commands(), std::vector<std::string>{"@R 19 !"});
    EXPECT_FALSE(followedUp);
}

}  // namespace
