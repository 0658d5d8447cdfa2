// The hand-overs to the UI thread. The command sender's written notices,
// through a real session's sender: each follow-up runs on the UI thread in
// the order of its command, and every copy of it, with what it holds, goes on
// the UI thread too, whether it ran or its window closed first. A command
// whose line was dropped before its write is followed up all the same.
// And a worker's operations, waited for or not.

#include "DeviceSession.h"
#include "UiThreadCall.h"

#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Records the thread each copy of it is destroyed on.
class DestroyedOn {
public:
    struct Record {
        std::mutex lock;
        std::vector<std::thread::id> threads;
    };
    explicit DestroyedOn(std::shared_ptr<Record> record) : record_(std::move(record)) {}
    DestroyedOn(const DestroyedOn&) = default;
    ~DestroyedOn()
    {
        std::lock_guard hold(record_->lock);
        record_->threads.push_back(std::this_thread::get_id());
    }

private:
    std::shared_ptr<Record> record_;
};

class WrittenRelayTest : public ::testing::Test {
protected:
    // No port is open: each write is tried on a closed line, which still
    // counts as written, after the pause.
    CommandSender::Written FollowUp(QObject* context, int index)
    {
        return UiThreadCall::AfterWrite(context, [this, index, probe = DestroyedOn(record)] {
            ran.push_back({index, std::this_thread::get_id()});
        });
    }
    // A command queued last, whose own follow-up proves the sender is done
    // with everything before it.
    void QueueMarkerAndWait()
    {
        QObject context;
        bool done = false;
        session.Queue("m", UiThreadCall::AfterWrite(&context, [&] { done = true; }));
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    }
    std::vector<std::thread::id> DestroyedThreads()
    {
        std::lock_guard hold(record->lock);
        return record->threads;
    }
    void ExpectAllDestroyedOnTheUiThread()
    {
        const std::vector<std::thread::id> threads = DestroyedThreads();
        EXPECT_FALSE(threads.empty());
        for (const std::thread::id thread : threads)
            EXPECT_EQ(thread, ui) << "a copy of a follow-up went on another thread";
    }

    const std::thread::id ui = std::this_thread::get_id();
    DeviceSession session;
    std::shared_ptr<DestroyedOn::Record> record = std::make_shared<DestroyedOn::Record>();
    std::vector<std::pair<int, std::thread::id>> ran;
};

TEST_F(WrittenRelayTest, FollowUpsRunOnTheUiThreadInTheOrderOfTheirCommands)
{
    QObject context;
    for (int i = 0; i < 3; ++i)
        session.Queue("c", FollowUp(&context, i));
    QueueMarkerAndWait();
    const std::vector<std::pair<int, std::thread::id>> expected = {{0, ui}, {1, ui}, {2, ui}};
    EXPECT_EQ(ran, expected);
    ExpectAllDestroyedOnTheUiThread();
}

TEST_F(WrittenRelayTest, ACommandWhoseLineWasDroppedIsFollowedUpAllTheSame)
{
    QObject context;
    session.Queue("c", FollowUp(&context, 0));
    session.Queue("c", FollowUp(&context, 1));
    session.ClosePort();  // drops the line of both, as a pulled port does
    QueueMarkerAndWait();
    const std::vector<std::pair<int, std::thread::id>> expected = {{0, ui}, {1, ui}};
    EXPECT_EQ(ran, expected);
    ExpectAllDestroyedOnTheUiThread();
}

TEST_F(WrittenRelayTest, AFollowUpWhoseWindowClosedFirstGoesWithTheWindow)
{
    {
        QObject context;
        session.Queue("c", FollowUp(&context, 0));
    }
    QueueMarkerAndWait();
    EXPECT_TRUE(ran.empty());
    ExpectAllDestroyedOnTheUiThread();
}

}  // namespace

// A worker's operations through the caller: run on the UI thread, in the
// order asked, the worker waiting for each; a stop ends the wait unrun.
TEST(UiThreadCallTest, AWorkersOperationsRunOnTheUiThreadInOrder)
{
    QObject context;
    const auto calls = UiThreadCall::For(&context);
    const std::thread::id ui = std::this_thread::get_id();
    std::vector<std::pair<int, std::thread::id>> ran;
    bool workerDone = false;
    std::jthread worker([&](std::stop_token stop) {
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(calls->Run([&ran, i] { ran.push_back({i, std::this_thread::get_id()}); }, stop));
        calls->Post([&] { workerDone = true; });
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return workerDone; }, 5000));
    const std::vector<std::pair<int, std::thread::id>> expected = {{0, ui}, {1, ui}, {2, ui}};
    EXPECT_EQ(ran, expected);
}

TEST(UiThreadCallTest, AStopEndsTheWaitAndTheOperationNeverRuns)
{
    QObject context;
    const auto calls = UiThreadCall::For(&context);
    bool ran = false;
    std::atomic<bool> returned = false;
    bool result = true;
    std::jthread worker([&](std::stop_token stop) {
        result = calls->Run([&] { ran = true; }, stop);
        returned = true;
    });
    // The UI thread does not turn until the worker is told to stop.
    worker.request_stop();
    worker.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(result);
    // A marker posted after it proves its turn has come and gone.
    bool marker = false;
    calls->Post([&] { marker = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return marker; }, 5000));
    EXPECT_FALSE(ran);
}
