// The small pieces every window uses: window timers, window messages posted
// from other threads to a guarded target, finding controls by id, and the
// deadline of a manual refresh.
#include "ControlId.h"
#include "MessageTarget.h"
#include "RefreshDeadline.h"
#include "WindowMessage.h"
#include "WindowTimers.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Keeps the window messages it receives.
class MessageSink : public QObject {
public:
    std::vector<std::tuple<int, quintptr, qintptr, QByteArray>> received;

protected:
    void customEvent(QEvent* event) override
    {
        if (const auto* message = dynamic_cast<const WindowMessage*>(event))
            received.emplace_back(message->Message(), message->WParam(), message->LParam(), message->Payload());
    }
};

TEST(WindowTimersTest, TicksByIdUntilStopped)
{
    QObject owner;
    std::vector<int> ticks;
    WindowTimers timers(&owner, [&](int id) { ticks.push_back(id); });

    timers.Start(19910923, 20);
    EXPECT_TRUE(timers.IsRunning(19910923));
    EXPECT_EQ(timers.Period(19910923), 20);
    EXPECT_FALSE(timers.IsRunning(1024));
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 2, 2000);  // a window timer repeats until stopped

    timers.Stop(19910923);
    timers.Stop(4242);  // never started: nothing happens
    EXPECT_FALSE(timers.IsRunning(19910923));
    for (int id : ticks)
        EXPECT_EQ(id, 19910923);
}

TEST(WindowTimersTest, StartingARunningIdRestartsItsPeriod)
{
    QObject owner;
    int ticks = 0;
    WindowTimers timers(&owner, [&](int) { ++ticks; });
    timers.Start(1024, 1500);
    timers.Start(1024, 2000);
    EXPECT_TRUE(timers.IsRunning(1024));
    EXPECT_EQ(timers.Period(1024), 2000);
    EXPECT_EQ(ticks, 0);
}

// The kind's replied flag decides at the tick; the timer never ticks twice,
// and the deadline stopped once more after its timeout action stops what that
// action let start meanwhile (a request made while a box was open).
TEST(RefreshDeadlineTest, TheRepliedFlagDecidesAtTheTick)
{
    struct Case {
        bool replied;
        RefreshDeadline::AfterTimeout after;
        const char* outcome;
        bool runningAfter;
    };
    const Case cases[] = {
        {true, RefreshDeadline::AfterTimeout::Done, "shown", false},
        {true, RefreshDeadline::AfterTimeout::StopAgain, "shown", false},
        {false, RefreshDeadline::AfterTimeout::Done, "timed out", true},
        {false, RefreshDeadline::AfterTimeout::StopAgain, "timed out", false},
    };
    for (const Case& c : cases) {
        QObject window;
        std::vector<int> ticks;
        WindowTimers timers(&window, [&](int id) { ticks.push_back(id); });
        ConnectionFlags flags;
        std::string outcome;
        RefreshDeadline* self = nullptr;
        RefreshDeadline deadline(
            timers, flags, DataKind::Edid, [&] { outcome = "shown"; },
            [&] {
                outcome = "timed out";
                self->Start();  // as a request from inside the box would
            },
            c.after);
        self = &deadline;
        if (c.replied)
            flags.edidReplied.Raise();

        deadline.Start();
        EXPECT_EQ(timers.Period(protocol::TIMER_EDID_REPLY), 2000);
        EXPECT_FALSE(deadline.OnTick(protocol::TIMER_NET_REPLY));
        EXPECT_EQ(outcome, "");
        EXPECT_TRUE(deadline.OnTick(protocol::TIMER_EDID_REPLY));
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(timers.IsRunning(protocol::TIMER_EDID_REPLY), c.runningAfter) << c.outcome;
        EXPECT_TRUE(flags.edidReplied.IsRaised() == c.replied) << "lowering is the show's part";
    }
}

TEST(MessageTargetTest, PostsFromAnotherThreadWithTheMessageNumber)
{
    MessageSink sink;
    const auto target = MessageTarget::For(&sink);
    std::thread worker([target] {
        EXPECT_TRUE(target->IsAlive());
        EXPECT_TRUE(target->Post(1642));
        EXPECT_TRUE(target->Post(2034, 7, -1, QByteArray("OK", 2)));
    });
    worker.join();
    // The target's thread makes the events once its event loop hears the post.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.received.size() >= 2; }, 5000));

    ASSERT_EQ(sink.received.size(), 2u);
    EXPECT_EQ(sink.received[0], std::make_tuple(1642, quintptr{0}, qintptr{0}, QByteArray()));
    EXPECT_EQ(sink.received[1], std::make_tuple(2034, quintptr{7}, qintptr{-1}, QByteArray("OK")));
}

TEST(MessageTargetTest, GoneTargetGetsNothing)
{
    auto sink = std::make_unique<MessageSink>();
    const auto target = MessageTarget::For(sink.get());
    sink.reset();
    EXPECT_FALSE(target->IsAlive());
    EXPECT_FALSE(target->Post(1642));
}

TEST(WindowMessageTest, MatchesOnlyItsNumber)
{
    const WindowMessage message(1128, 1128, 0);
    EXPECT_NE(WindowMessage::As(&message, 1128), nullptr);
    EXPECT_EQ(WindowMessage::As(&message, 1642), nullptr);
    const QEvent other(static_cast<QEvent::Type>(1128));
    EXPECT_EQ(WindowMessage::As(&other, 1128), nullptr);
}

TEST(ControlIdTest, FindsByIdAndKind)
{
    QWidget page;
    auto* button = new QPushButton(&page);
    ControlId::Set(button, 1219);
    auto* nested = new QWidget(&page);
    auto* edit = new QLineEdit(nested);
    ControlId::Set(edit, 1218);

    EXPECT_EQ(ControlId::Get<QPushButton>(&page, 1219), button);
    EXPECT_EQ(ControlId::Get<QLineEdit>(&page, 1218), edit);
    EXPECT_EQ(ControlId::Of(edit), 1218);
    EXPECT_EQ(ControlId::Of(nested), -1);
    EXPECT_EQ(ControlId::Find<QLineEdit>(&page, 1219), nullptr);  // right id, wrong kind
    EXPECT_EQ(ControlId::Find(&page, 9999), nullptr);
}

TEST(ControlIdDeathTest, GetStopsLoudlyOnAWrongId)
{
    QWidget page;
    EXPECT_DEATH(ControlId::Get<QPushButton>(&page, 1096), "No control 1096");
}

}  // namespace
