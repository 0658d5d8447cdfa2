// The sender that takes the window's commands: order, the pause before each
// write, a caller that never waits, which line each command is for, and a
// follow-up after every command's turn.

#include "CommandSender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A line that records each write whole, with its time. Like the channel, it
// writes nothing once the stop it is handed has been requested.
class RecordingLine {
public:
    // The function keeps a pointer to this line, so the line must outlive the sender it is given
    // to.
    CommandSender::Write Writer()
    {
        return [this](const std::string& command, std::stop_token stop) -> std::size_t {
            std::lock_guard hold(lock_);
            // Tested under the lock, so a write is either recorded whole or, with a return of 0,
            // not at all.
            if (stop.stop_requested())
                return 0;
            writes_.push_back({command, Clock::now()});
            changed_.notify_all();
            return command.size();
        };
    }
    // Gives false after five seconds, so a sender that stops writing fails its test and does not
    // hang it.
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
    // Throws for a write that has not happened, so a test waits for the writes first.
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

// A pause that takes its real time but ends early when the stop is requested. The mutex and the
// condition belong to the single call and nobody notifies them, so only the time or the stop can
// end the wait.
CommandSender::Pause RealPause()
{
    return [](std::chrono::milliseconds time, std::stop_token stop) {
        std::mutex lock;
        // The plain condition_variable has no wait that takes a stop token.
        std::condition_variable_any never;
        std::unique_lock hold(lock);
        never.wait_for(hold, stop, time, [] { return false; });
    };
}

// Holds whoever enters it until Release (or the sender's end); once released,
// it lets everyone through at once.
class Latch {
public:
    // The entry is counted before the wait begins, so WaitUntilEntered can see a thread that is
    // held here. An empty stop token leaves Release as the only way out.
    void Enter(std::stop_token stop)
    {
        std::unique_lock hold(lock_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(hold, stop, [&] { return released_; });
    }
    // Counts entries since the start, not threads held at the moment, so it stays true after they
    // have left.
    bool WaitUntilEntered(int count = 1)
    {
        std::unique_lock hold(lock_);
        return changed_.wait_for(hold, 5s, [&] { return entered_ >= count; });
    }
    void Release()
    {
        {
            std::lock_guard hold(lock_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable_any changed_;
    int entered_ = 0;
    bool released_ = false;
};

// Follow-ups in the order they ran, with what the line held at each.
class FollowUps {
public:
    // The follow-up keeps its own copy of the name but refers to the line and to this object,
    // which must both still exist when it runs.
    CommandSender::Written Of(const std::string& name, RecordingLine& line)
    {
        return [this, name, &line] {
            // Read before lock_ is taken, so the line's lock and this one are never held together.
            const std::size_t written = line.Commands().size();
            std::lock_guard hold(lock_);
            ran_.push_back(name);
            writtenAt_.push_back(written);
            changed_.notify_all();
        };
    }
    bool WaitFor(std::size_t count)
    {
        std::unique_lock hold(lock_);
        return changed_.wait_for(hold, 5s, [&] { return ran_.size() >= count; });
    }
    std::vector<std::string> Ran()
    {
        std::lock_guard hold(lock_);
        return ran_;
    }
    std::vector<std::size_t> WrittenAt()
    {
        std::lock_guard hold(lock_);
        return writtenAt_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> ran_;
    std::vector<std::size_t> writtenAt_;
};

// Four commands given in one burst: the calls return at once, and the writes follow with a pause
// before each, the first included.
TEST(CommandSenderTest, WritesEachCommandInOrderAPauseAfterThePreviousOne)
{
    RecordingLine line;
    CommandSender sender(100ms, RealPause(), line.Writer());
    sender.OpenLine();
    const std::vector<std::string> burst = {"@T 01 02 !", "@T 0F 03 !", "#upper:80/00", "@R 19 !"};
    const auto queued = Clock::now();
    for (const std::string& command : burst)
        sender.Queue(command);
    // The caller never waits out a pause.
    EXPECT_LT(Clock::now() - queued, 50ms);

    ASSERT_TRUE(line.WaitForWrites(burst.size()));
    EXPECT_EQ(line.Commands(), burst);
    // The time was taken before the first Queue, so no pause can have begun earlier and the bound
    // holds however slow the machine is.
    EXPECT_GE(line.TimeOf(0) - queued, 100ms);
    for (std::size_t i = 1; i < burst.size(); ++i)
        EXPECT_GE(line.TimeOf(i) - line.TimeOf(i - 1), 100ms) << "write " << i;
}

// The counts 1, 2, 3 show that each follow-up ran after its own write and before the next one;
// follow-ups left until the end would all have seen 3.
TEST(CommandSenderTest, RunsEachFollowUpAfterItsOwnWrite)
{
    RecordingLine line;
    CommandSender sender(1ms, RealPause(), line.Writer());
    sender.OpenLine();
    FollowUps followUps;
    for (int i = 0; i < 3; ++i)
        sender.Queue("c" + std::to_string(i), followUps.Of("c" + std::to_string(i), line));
    ASSERT_TRUE(followUps.WaitFor(3));
    EXPECT_EQ(followUps.WrittenAt(), (std::vector<std::size_t>{1, 2, 3}));
}

// What becomes of each command, by what happened to its line while the first
// command was held in its pause: whether it is written, and that every
// command's follow-up runs all the same, in order.
enum class Step { Open, Close, Drop, Queue };

// followedUp lists every command queued, and written only those that reached the line; a command
// in the first list alone was left out.
struct LineCase {
    const char* name;
    std::vector<std::pair<Step, std::string>> steps;  // the first Queue is held in its pause
    std::vector<std::string> written;
    std::vector<std::string> followedUp;
};

// Has a failing test print the case's name and not the bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class CommandSenderLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandSenderLineTest, WritesACommandOnlyOnItsOwnLineAndFollowsEveryOneUp)
{
    const LineCase& c = GetParam();
    RecordingLine line;
    Latch latch;
    // The pause ignores its time and holds at the latch, so the steps of a case fall inside the
    // first command's pause whatever the machine's speed. Once the latch is released, later pauses
    // pass at once.
    CommandSender sender(
        100ms, [&](std::chrono::milliseconds, std::stop_token stop) { latch.Enter(stop); }, line.Writer());
    FollowUps followUps;
    bool first = true;
    for (const auto& [step, command] : c.steps) {
        switch (step) {
        case Step::Open:
            sender.OpenLine();
            break;
        case Step::Close:
            sender.CloseLine();
            break;
        case Step::Drop:
            sender.Drop();
            break;
        case Step::Queue:
            sender.Queue(command, followUps.Of(command, line));
            // True for the first Queue only. Without this wait the next steps could run before the
            // sender has taken the command up, and the case would test another order.
            if (std::exchange(first, false)) {
                ASSERT_TRUE(latch.WaitUntilEntered()) << "the first command is in its pause";
            }
            break;
        }
    }
    EXPECT_TRUE(line.Commands().empty()) << "nothing passes the held pause";

    latch.Release();
    // A command's follow-up comes after its turn, so once all have run the list of writes is final
    // and can be compared.
    ASSERT_TRUE(followUps.WaitFor(c.followedUp.size()));
    EXPECT_EQ(followUps.Ran(), c.followedUp);
    EXPECT_EQ(line.Commands(), c.written);
}

// A command belongs to the line that is open when it is queued. In the first case "a" comes before
// any line, so it is not written even though one opens during its pause. CloseLine lets a line
// finish what it was given: "a" and "b" are written, and "c", queued after the close, is not. Drop
// leaves out everything still waiting, on closed lines too, and only "d" on the newly opened line
// is written. The follow-ups run for all of them, in the order queued.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandSenderLineTest,
    ::testing::Values(
        LineCase{"GivenWhileNoLineIsOpen",
                 {{Step::Queue, "a"}, {Step::Open, ""}, {Step::Queue, "b"}},
                 {"b"},
                 {"a", "b"}},
        LineCase{"AClosedLineStillTakesWhatWasGivenBefore",
                 {{Step::Open, ""}, {Step::Queue, "a"}, {Step::Queue, "b"}, {Step::Close, ""}, {Step::Queue, "c"}},
                 {"a", "b"},
                 {"a", "b", "c"}},
        LineCase{"ADropLeavesOutTheCommandInItsPauseAndEveryLaterOne",
                 {{Step::Open, ""},
                  {Step::Queue, "a"},
                  {Step::Queue, "b"},
                  {Step::Drop, ""},
                  {Step::Queue, "c"},
                  {Step::Open, ""},
                  {Step::Queue, "d"}},
                 {"d"},
                 {"a", "b", "c", "d"}},
        LineCase{"ADropAfterACloseLeavesOutWhatTheClosedLineStillHad",
                 {{Step::Open, ""},
                  {Step::Queue, "a"},
                  {Step::Queue, "b"},
                  {Step::Close, ""},
                  {Step::Queue, "c"},
                  {Step::Drop, ""},
                  {Step::Open, ""},
                  {Step::Queue, "d"}},
                 {"d"},
                 {"a", "b", "c", "d"}},
        LineCase{"ADropAfterACloseLeavesOutTheCommandInItsPause",
                 {{Step::Open, ""}, {Step::Queue, "a"}, {Step::Close, ""}, {Step::Drop, ""}, {Step::Open, ""},
                  {Step::Queue, "d"}},
                 {"d"},
                 {"a", "d"}},
        LineCase{"ADropLeavesOutWhatEveryEarlierLineHasQueued",
                 {{Step::Open, ""},
                  {Step::Queue, "a"},
                  {Step::Close, ""},
                  {Step::Open, ""},
                  {Step::Queue, "b"},
                  {Step::Close, ""},
                  {Step::Drop, ""},
                  {Step::Open, ""},
                  {Step::Queue, "d"}},
                 {"d"},
                 {"a", "b", "d"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandSenderTest, AfterQueuedComesAfterEveryEarlierTurnWithoutAPauseOfItsOwn)
{
    RecordingLine line;
    CommandSender sender(100ms, RealPause(), line.Writer());
    sender.OpenLine();
    EXPECT_TRUE(sender.Idle());
    FollowUps followUps;
    sender.Queue("a");
    sender.Queue("b");
    sender.AfterQueued(followUps.Of("done", line));
    // The first command's pause of 100 ms has hardly begun, so work is still waiting.
    EXPECT_FALSE(sender.Idle());

    // Idle covers the follow-ups as well as the writes, which is why the results can be read right
    // after it without another wait.
    sender.WaitUntilIdle();
    EXPECT_TRUE(sender.Idle());
    EXPECT_EQ(followUps.Ran(), std::vector<std::string>{"done"});
    EXPECT_EQ(followUps.WrittenAt(), std::vector<std::size_t>{2});
    EXPECT_EQ(line.Commands(), (std::vector<std::string>{"a", "b"}));
    // Measured from the write of "b": a pause before the follow-up would have made this at least
    // 100 ms.
    EXPECT_LT(Clock::now() - line.TimeOf(1), 100ms) << "no pause before it";
}

// The window's thread gives commands and ends lines while the sender is held
// inside a write (a line that takes its time): none of that waits for it.
TEST(CommandSenderTest, NothingTheCallerDoesWaitsForAWriteUnderWay)
{
    Latch writing;
    RecordingLine line;
    const CommandSender::Write record = line.Writer();
    // Stands for a slow line: the write begins, holds at the latch and is recorded once released.
    CommandSender sender(1ms, RealPause(), [&](const std::string& command, std::stop_token stop) -> std::size_t {
        // As the channel does: the stop is tested as the write begins, and a
        // write that has begun goes out whole.
        if (stop.stop_requested())
            return 0;
        // With an empty stop token the Drop below cannot cut the write short; it stays under way
        // until Release.
        writing.Enter({});
        // The stop may have been requested in the meantime, and the recording line would then
        // write nothing, so it gets an empty token and the write that had begun is kept.
        return record(command, {});
    });
    sender.OpenLine();
    sender.Queue("a");
    ASSERT_TRUE(writing.WaitUntilEntered());

    // On a thread of its own, so that a call that waits for the write shows as a timeout below and
    // does not block the test.
    auto caller = std::async(std::launch::async, [&] {
        sender.Queue("b");
        sender.AfterQueued({});
        sender.Drop();
        sender.OpenLine();
        sender.CloseLine();
        return sender.Idle();
    });
    const bool returned = caller.wait_for(5s) == std::future_status::ready;
    // Comes before the assertion: if that one ends the test, the future still waits for its
    // thread, which might itself be waiting for this write.
    writing.Release();
    ASSERT_TRUE(returned);
    // The caller asked while "a" was still held in its write.
    EXPECT_FALSE(caller.get());
    sender.WaitUntilIdle();
    // "b" was queued before the Drop and had not had its turn, so it is left out, while "a" had
    // already begun.
    EXPECT_EQ(line.Commands(), std::vector<std::string>{"a"}) << "the write under way ends as it began";
}

// A sender that is destroyed does not work off its queue: the commands are not written and, unlike
// after a Drop, their follow-ups do not run either.
TEST(CommandSenderTest, ItsEndCutsAPauseShortAndNothingAfterRuns)
{
    RecordingLine line;
    FollowUps followUps;
    const auto start = Clock::now();
    {
        // The pause of an hour can only end through the destructor at the close of this block. The
        // line and the follow-ups are declared outside it, so they outlive the sender and can be
        // read afterwards.
        CommandSender sender(1h, RealPause(), line.Writer());
        sender.OpenLine();
        sender.Queue("a", followUps.Of("a", line));
        sender.Queue("b", followUps.Of("b", line));
    }
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_TRUE(line.Commands().empty());
    EXPECT_TRUE(followUps.Ran().empty());
}

}  // namespace
