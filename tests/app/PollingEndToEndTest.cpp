// The panel's main loop against a simulated matrix: polling until the whole
// state is in, filling the pages, asking for the name, then showing every
// change the device reports. These tests wait in real time, so they assert the
// order of events and give every bound slack.
#include "CommandSet.h"
#include "EventTiming.h"
#include "GbkCodec.h"
#include "MainWindowHarness.h"
#include "MySerialPortComm.h"
#include "Protocol.h"
#include "PtyPair.h"
#include "WindowTimers.h"

#include <QRadioButton>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const QString kInitialTimeout =
    "Sorry...\r\nGet data timeout...\r\nThe software will continue to get data...\r\nthank you...";

class PollingTest : public MainWindowHarness {
protected:
    std::size_t Polls() const { return Received(kPoll).size(); }

    // Waits for the count-th status request and returns when it was seen.
    Clock::time_point WaitForPoll(std::size_t count, Ms timeout = Ms(6000))
    {
        EXPECT_TRUE(WaitFor([&] { return Polls() >= count; }, timeout)) << "poll " << count;
        return Clock::now();
    }
    bool WaitForLive() { return WaitFor([&] { return session.Flags().initialDataDone.IsRaised(); }, Ms(10000)); }
    // After the name reply: a report in the same read as the name would not be decoded.
    bool WaitForName() { return WaitFor([&] { return !NameBox()->text().isEmpty(); }, Ms(10000)); }

    QString RoutingLog() const { return static_cast<CDialog_Video_Switch*>(RoutingPage())->LogValue(); }
    int BoxesSaying(const QString& text) const { return static_cast<int>(boxes.Texts().count(text)); }
};

TEST_F(PollingTest, ConnectPollsFillsThePagesThenAsksForTheName)
{
    MatrixState state = MatrixState::FactoryDefaults();
    state.routing = {7, 6, 5, 4, 3, 2, 1, 0};
    state.edid[2] = {5, 0x02};
    state.net.ip = {10, 1, 2, 3};
    state.name = *GbkCodec::Encode("会议室");
    sim.SetState(state);

    const auto connected = Clock::now();
    Click(CMyQuilDlg::kConnect);
    EXPECT_GE(WaitForPoll(1) - connected, 100ms) << "the first request waits its pause";
    ASSERT_TRUE(WaitForLive());

    // The three pages were filled before the name request went out.
    EXPECT_EQ(RoutingBox(1), "8");
    EXPECT_EQ(RoutingBox(8), "1");
    EXPECT_EQ(EdidMode(3), 5);
    EXPECT_EQ(IpAddress(), "10.1.2.3");
    EXPECT_TRUE(RoutingLog().contains("Auto data refresh succeeded !\r\n"));
    // The name deadline starts once the name request is on the line.
    ASSERT_TRUE(WaitFor([&] { return window->Timers().IsRunning(protocol::TIMER_NAME_REPLY); }));
    EXPECT_EQ(window->Timers().Period(protocol::TIMER_NAME_REPLY), 2000);

    ASSERT_TRUE(WaitForName());
    EXPECT_EQ(NameBox()->text(), "会议室");
    const std::vector<std::string> log = sim.CommandLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], kPoll);
    EXPECT_EQ(log.back(), "@R 19 !");
    EXPECT_EQ(Received("@R 19 !").size(), 1u);

    // Everything came with the first answer: no timeout box, and no more
    // polling: the poller has ended, and only the updater runs.
    window->OnTimer(protocol::TIMER_INITIAL_DATA);
    ASSERT_TRUE(WaitFor([&] { return window->RunningThreads() == 1; }));
    EXPECT_EQ(Polls(), 1u);
    EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Texts().join(" | ").toStdString();
}

TEST_F(PollingTest, ASilentDeviceIsPolledAboutEvery1100MsAndWarnedAboutOnce)
{
    sim.SetFaults({.silent = true});
    Click(CMyQuilDlg::kConnect);
    const auto first = WaitForPoll(1);
    const auto second = WaitForPoll(2);
    const auto third = WaitForPoll(3);
    // A request, its 1000 ms wait, the 100 ms pause before the next one.
    EXPECT_GE(second - first, 1000ms);
    EXPECT_GE(third - second, 1000ms);

    // The 3000 ms timer warns once; polling goes on after it.
    ASSERT_TRUE(WaitFor([&] { return BoxesSaying(kInitialTimeout) > 0; }, 6s));
    const std::size_t pollsAtWarning = Polls();
    WaitForPoll(pollsAtWarning + 2);
    EXPECT_EQ(BoxesSaying(kInitialTimeout), 1);
    EXPECT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_FALSE(session.Flags().initialDataDone.IsRaised());

    // The device wakes up: the next request is answered and the pages fill.
    sim.SetFaults({});
    ASSERT_TRUE(WaitForLive());
}

TEST_F(PollingTest, AMissingNameReplyGivesTheNameTimeoutAfterThePagesFilled)
{
    sim.SetFaults({.nameWithoutLineFeed = true});
    Click(CMyQuilDlg::kConnect);
    ASSERT_TRUE(WaitForLive());
    ASSERT_TRUE(event_timing::TimeWhen([&] { return BoxesSaying(kNameTimeout) == 1; }, 8s));
    // The 2000 ms timer, started 200 ms after the name request went on the line.
    const std::vector<Clock::time_point> requests = writes->TimesOf("@R 19 !");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(event_timing::PeriodAfter(requests[0], boxes.Boxes().back().at, 2200ms));
    EXPECT_TRUE(NameBox()->text().isEmpty());
    EXPECT_EQ(boxes.Boxes().size(), 1u);
}

// The first whole snapshot is in once the pages show it: the start-up tick
// does not call it late while the name request waits for its turn, nor after a
// Disconnect that comes before that request has gone out.
TEST_F(PollingTest, TheFirstSnapshotCountsAsInBeforeTheNameRequestGoesOut)
{
    HoldTheNextCommand();  // the name request of the first snapshot
    Click(CMyQuilDlg::kConnect);
    ASSERT_TRUE(CommandHeld());
    EXPECT_FALSE(RoutingBox(1).isEmpty()) << "the pages are filled";
    EXPECT_TRUE(session.Flags().initialDataDone.IsRaised());
    EXPECT_TRUE(Received("@R 19 !").empty());

    Click(CMyQuilDlg::kConnect);
    EXPECT_TRUE(session.Flags().initialDataDone.IsRaised());
    pauses.Release();
    ASSERT_TRUE(WaitFor([&] { return !session.IsOpen(); }));
    EXPECT_EQ(writes->TimesOf("@R 19 !").size(), 1u) << "it went out before the port closed";

    // The start-up tick, 3000 ms after Connect.
    ASSERT_TRUE(WaitFor([&] { return !window->Timers().IsRunning(protocol::TIMER_INITIAL_DATA); }, 6s));
    EXPECT_EQ(BoxesSaying(kInitialTimeout), 0);
}

// The poll pauses its whole 1000 ms after each request, answered or not: the
// name request comes no sooner than 1100 ms after the last poll (that pause,
// then its own), and a device that answers only the third poll leaves the
// first snapshot late for the start-up tick at 3000 ms.
struct FirstAnswerCase {
    const char* name;
    std::size_t answeredPoll;  // the first poll the device answers
    bool startUpBox;
};

void PrintTo(const FirstAnswerCase& c, std::ostream* out) { *out << c.name; }

class FirstAnswerTest : public PollingTest, public ::testing::WithParamInterface<FirstAnswerCase> {};

TEST_P(FirstAnswerTest, TheNameRequestFollowsTheLastPollsWholePause)
{
    const FirstAnswerCase& c = GetParam();
    if (c.answeredPoll > 1)
        sim.SetFaults({.silent = true});
    const Clock::time_point connected = Clock::now();
    Click(CMyQuilDlg::kConnect);
    if (c.answeredPoll > 1) {
        // The device wakes between two polls; a poll it heard while silent stays unanswered.
        WaitForPoll(c.answeredPoll - 1);
        sim.SetFaults({});
    }
    const auto filled = event_timing::TimeWhen([&] { return session.Flags().initialDataDone.IsRaised(); }, 10s);
    ASSERT_TRUE(filled);
    RecordProperty("connect_to_pages_filled_ms",
                   std::to_string(std::chrono::duration<double, std::milli>(*filled - connected).count()));
    ASSERT_TRUE(WaitFor([&] { return writes->TimesOf("@R 19 !").size() == 1; }, 10s));
    const std::vector<Clock::time_point> polls = writes->TimesOf(kPoll);
    ASSERT_EQ(polls.size(), c.answeredPoll);
    const Clock::time_point request = writes->TimesOf("@R 19 !")[0];
    const double gap = std::chrono::duration<double, std::milli>(request - polls.back()).count();
    RecordProperty("last_poll_to_name_request_ms", std::to_string(gap));
    EXPECT_GE(request - polls.back(), 1100ms) << gap << " ms";

    ASSERT_TRUE(WaitFor([&] { return !window->Timers().IsRunning(protocol::TIMER_INITIAL_DATA); }, 6s));
    EXPECT_EQ(BoxesSaying(kInitialTimeout), c.startUpBox ? 1 : 0);
    EXPECT_TRUE(session.Flags().initialDataDone.IsRaised());
}

INSTANTIATE_TEST_SUITE_P(Polls, FirstAnswerTest,
                         ::testing::Values(FirstAnswerCase{"First", 1, false}, FirstAnswerCase{"Third", 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first whole snapshot fills the EDID page, then the IP settings page,
// then the routing page.
TEST_F(PollingTest, TheFirstSnapshotFillsEdidThenNetworkThenRouting)
{
    MatrixState state = MatrixState::FactoryDefaults();
    state.routing = {7, 6, 5, 4, 3, 2, 1, 0};
    state.edid[0] = {5, 0x02};
    state.net.ip = {10, 1, 2, 3};
    sim.SetState(state);
    std::vector<std::string> filled;
    const auto note = [&](const std::string& page) {
        if (std::find(filled.begin(), filled.end(), page) == filled.end())
            filled.push_back(page);
    };
    QObject::connect(ControlId::Get<QComboBox>(EdidPage(), CDialog_EDID::ComboId(1)), &QComboBox::currentIndexChanged,
                     [&] { note("EDID"); });
    QObject::connect(ControlId::Get<IpAddressEdit>(IpPage(), CDialog_IP_Config::kHostAddress)->Field(0),
                     &QLineEdit::textChanged, [&] { note("network"); });
    QObject::connect(ControlId::Get<QLineEdit>(RoutingPage(), CDialog_Video_Switch::kFirstNumberBox),
                     &QLineEdit::textChanged, [&] { note("routing"); });

    Click(CMyQuilDlg::kConnect);
    ASSERT_TRUE(WaitForLive());
    EXPECT_EQ(filled, (std::vector<std::string>{"EDID", "network", "routing"}));
    EXPECT_EQ(EdidMode(1), 5);
    EXPECT_EQ(IpAddress(), "10.1.2.3");
    EXPECT_EQ(RoutingBox(1), "8");
}

// The 200 ms after the first snapshot's name request hold the sender: a Get
// clicked then waits for the rest of them and its own pause, so it goes out
// no sooner than 300 ms after that request, and the first snapshot's 2000 ms
// name deadline, started at the end of the 200 ms, does not replace Get's own.
TEST_F(PollingTest, AGetClickedRightAfterTheFirstNameRequestWaitsAndKeepsItsDeadline)
{
    Click(CMyQuilDlg::kConnect);
    ASSERT_TRUE(event_timing::TimeWhen([&] { return !writes->TimesOf("@R 19 !").empty(); }, 10s));
    const Clock::time_point clicking = Clock::now();
    Click(CMyQuilDlg::kGet);
    const Clock::time_point clicked = Clock::now();
    EXPECT_LT(clicked - clicking, 150ms) << "the window waits out none of the 200 ms";
    const Clock::time_point first = writes->TimesOf("@R 19 !")[0];
    ASSERT_LT(clicked - first, 200ms) << "the click came after the 200 ms";

    ASSERT_TRUE(WaitFor([&] { return writes->TimesOf("@R 19 !").size() == 2; }));
    const Clock::time_point get = writes->TimesOf("@R 19 !")[1];
    const double after = std::chrono::duration<double, std::milli>(get - first).count();
    RecordProperty("name_request_to_get_ms", std::to_string(after));
    RecordProperty("click_after_name_request_ms",
                   std::to_string(std::chrono::duration<double, std::milli>(clicked - first).count()));
    EXPECT_GE(get - first, 300ms) << after << " ms";
    const auto tick = event_timing::TimeWhen([&] { return !window->Timers().IsRunning(protocol::TIMER_NAME_REPLY); }, 5s);
    if (tick)
        RecordProperty("get_to_its_tick_ms", std::to_string(std::chrono::duration<double, std::milli>(*tick - get).count()));
    EXPECT_TRUE(event_timing::PeriodAfter(get, tick, 1500ms));
    EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Texts().join(" | ").toStdString();
}

TEST_F(PollingTest, FrontPanelChangesAppearOnTheirPages)
{
    Click(CMyQuilDlg::kConnect);
    ASSERT_TRUE(WaitForLive());
    ASSERT_TRUE(WaitForName());

    sim.FrontPanel([](MatrixState& s) { s.routing[3] = 6; });
    EXPECT_TRUE(WaitFor([&] { return RoutingBox(4) == "7"; }));
    EXPECT_TRUE(ControlId::Get<QAbstractButton>(RoutingPage(), CDialog_Video_Switch::kFirstRadio + 8 * 3 + 6)->isChecked());

    sim.FrontPanel([](MatrixState& s) { s.edid[6] = {9, 0x00}; });
    EXPECT_TRUE(WaitFor([&] { return EdidMode(7) == 9; }));

    sim.FrontPanel([](MatrixState& s) { s.net.ip = {172, 16, 0, 99}; });
    EXPECT_TRUE(WaitFor([&] { return IpAddress() == "172.16.0.99"; }));

    sim.FrontPanel([](MatrixState& s) { s.name = *GbkCodec::Encode("大厅"); });
    EXPECT_TRUE(WaitFor([&] { return NameBox()->text() == "大厅"; }));
    EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Texts().join(" | ").toStdString();
}

TEST_F(PollingTest, ARoutingClickChangesTheDevice)
{
    Click(CMyQuilDlg::kConnect);
    ASSERT_TRUE(WaitForLive());
    ControlId::Get<QAbstractButton>(RoutingPage(), CDialog_Video_Switch::kFirstRadio + 8 * 1 + 4)->click();
    EXPECT_TRUE(WaitFor([&] { return sim.State().routing[1] == 4; }));
    EXPECT_EQ(Received("@T 01 04 !").size(), 1u);
}

TEST_F(PollingTest, DisconnectWhilePollingSendsAtMostOneMoreRequest)
{
    sim.SetFaults({.silent = true});
    Click(CMyQuilDlg::kConnect);
    WaitForPoll(1);
    Click(CMyQuilDlg::kConnect);
    const std::size_t atDisconnect = Polls();
    // Once the poller has ended, nothing more can come from it.
    ASSERT_TRUE(WaitFor([&] { return window->RunningThreads() == 0; }));
    EXPECT_LE(Polls(), atDisconnect + 1);
    EXPECT_FALSE(session.IsOpen());
}

TEST_F(PollingTest, AQuickReconnectWhilePollingRunsOnlyTheNewPoller)
{
    sim.SetFaults({.silent = true});
    Click(CMyQuilDlg::kConnect);
    WaitForPoll(1);
    Click(CMyQuilDlg::kConnect);
    Click(CMyQuilDlg::kConnect);
    const std::size_t atReconnect = Polls();
    // One poller: the old one has ended, and the new one's requests keep their
    // pace. A revived old one would add requests of its own in between.
    ASSERT_TRUE(WaitFor([&] { return window->RunningThreads() == 1; }));
    const auto first = WaitForPoll(atReconnect + 1);
    const auto second = WaitForPoll(atReconnect + 2);
    EXPECT_GE(second - first, 1000ms);
    EXPECT_EQ(window->RunningThreads(), 1u);
}

TEST_F(PollingTest, AQuickReconnectWhileLiveStartsAfresh)
{
    Click(CMyQuilDlg::kConnect);
    ASSERT_TRUE(WaitForLive());
    ASSERT_TRUE(WaitForName());
    Click(CMyQuilDlg::kConnect);
    Click(CMyQuilDlg::kConnect);
    EXPECT_FALSE(session.Flags().initialDataDone.IsRaised()) << "stale flags do not end the new polling early";
    ASSERT_TRUE(WaitForLive());
    EXPECT_EQ(Polls(), 2u);
    EXPECT_TRUE(WaitFor([&] { return Received("@R 19 !").size() == 2; }));
    ASSERT_TRUE(WaitFor([&] { return session.Flags().nameReplied.IsRaised(); }));

    // The new connection's updater shows changes; the old one is gone.
    sim.FrontPanel([](MatrixState& s) { s.routing[0] = 5; });
    EXPECT_TRUE(WaitFor([&] { return RoutingBox(1) == "6"; }, 8s));
    EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Texts().join(" | ").toStdString();
}

// ---- The threads of an ended connection ---------------------------------------

// Stands in for the command pause. The first sender to pause is held there
// until the test lets it go, and then goes on as if its pause had just run
// out, whatever stop came meanwhile; the second pauses for real; any later one
// pauses until its connection stops, so it cannot reach the line on its own.
class PauseGate {
public:
    void Pause(std::chrono::milliseconds time, std::stop_token stop)
    {
        std::unique_lock hold(lock_);
        const int call = ++calls_;
        if (call == 1) {
            changed_.notify_all();
            changed_.wait(hold, [&] { return released_; });
            return;
        }
        hold.unlock();
        DeviceSession::CommandPause(call == 2 ? time : std::chrono::hours(1), stop);
    }
    bool WaitUntilHeld(std::chrono::milliseconds timeout)
    {
        std::unique_lock hold(lock_);
        return changed_.wait_for(hold, timeout, [&] { return calls_ >= 1; });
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
    std::condition_variable changed_;
    int calls_ = 0;
    bool released_ = false;
};

// The main window on a bare pseudo-terminal, so the test reads every byte on the line.
class EndedConnectionTest : public PollingTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.Valid());
        ports.ports = {pty.SlavePath()};
        session.SetPause([this](std::chrono::milliseconds time, std::stop_token stop) { gate.Pause(time, stop); });
        MakeWindow();
    }
    void TearDown() override
    {
        gate.Release();  // a failed test must not leave a thread held
        window.reset();
    }

    PtyPair pty;
    PauseGate gate;
};

TEST_F(EndedConnectionTest, APollerHeldInItsPauseWritesNothingOnTheNextConnection)
{
    Click(CMyQuilDlg::kConnect);
    ASSERT_TRUE(gate.WaitUntilHeld(5s)) << "the first poller pauses before its first request";
    Click(CMyQuilDlg::kConnect);
    Click(CMyQuilDlg::kConnect);
    ASSERT_TRUE(session.IsOpen());
    EXPECT_EQ(pty.Read(kPoll.size()), kPoll) << "the new poller's first request";

    // The old poller's pause ends now, on the new connection's line.
    gate.Release();
    // Joins every thread of both connections, then closes the port: whatever
    // they were going to write is on the line by then.
    window.reset();
    EXPECT_EQ(pty.ReadNow(), "");
}

struct CloseCase {
    const char* name;
    bool silent;  // a silent device keeps the connection polling
};

class CloseWhileConnected : public PollingTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseWhileConnected, EndsCleanlyAndQuickly)
{
    sim.SetFaults({.silent = GetParam().silent});
    Click(CMyQuilDlg::kConnect);
    if (GetParam().silent)
        WaitForPoll(1);
    else
        ASSERT_TRUE(WaitForLive());

    // Returns once every thread has joined: a thread that did not end on its
    // stop would hold it here until the test's own time-out.
    window->close();
    window.reset();
    EXPECT_FALSE(session.IsOpen());
    MySerialPortComm other;
    EXPECT_TRUE(other.OpenChannel(sim.PortName(), 115200));
}

INSTANTIATE_TEST_SUITE_P(PollingAndLive, CloseWhileConnected,
                         ::testing::Values(CloseCase{"Polling", true}, CloseCase{"Live", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// ---- Faults of the device ---------------------------------------------------------

// A fault on a live connection: a report that does not arrive whole leaves the
// page as it was, nothing half-decoded is shown, and after the fault clears a
// new connection shows the device as it is.
struct FaultCase {
    const char* name;
    SimulatorFaults faults;
    bool reportShown;  // whether the routing report still gets through
};

class DeviceFaultTest : public PollingTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DeviceFaultTest, KeepsWhatItShowedAndRecoversOnReconnect)
{
    const FaultCase& c = GetParam();
    Click(CMyQuilDlg::kConnect);
    ASSERT_TRUE(WaitForLive());
    ASSERT_TRUE(WaitForName());
    const QString nameBefore = NameBox()->text();

    sim.SetFaults(c.faults);
    sim.FrontPanel([](MatrixState& s) {
        s.routing = {3, 3, 3, 3, 3, 3, 3, 3};
        s.name = "Changed";
    });
    if (c.reportShown) {
        EXPECT_TRUE(WaitFor([&] { return RoutingBox(1) == "4" && RoutingBox(8) == "4"; }, 8s));
    } else {
        QTest::qWait(2500);  // the report, split or not, has come and gone by now
        for (int output = 1; output <= 8; ++output)
            EXPECT_EQ(RoutingBox(output), QString::number(output)) << "output " << output;
    }
    if (c.faults.nameWithoutLineFeed || c.faults.badChecksum || c.faults.silent) {
        EXPECT_EQ(NameBox()->text(), nameBefore);
    }

    // The device comes right; a new connection reads it afresh. The first
    // snapshot's name deadline is over first: its tick after the reconnect
    // would find the new connection's flags lowered and report a timeout.
    ASSERT_TRUE(WaitFor([&] { return !window->Timers().IsRunning(protocol::TIMER_NAME_REPLY); }, 5s));
    sim.SetFaults({});
    Click(CMyQuilDlg::kConnect);
    Click(CMyQuilDlg::kConnect);
    ASSERT_TRUE(WaitForLive());
    for (int output = 1; output <= 8; ++output)
        EXPECT_EQ(RoutingBox(output), "4") << "output " << output;
    EXPECT_TRUE(WaitFor([&] { return NameBox()->text() == "Changed"; }, 8s));
    EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Texts().join(" | ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DeviceFaultTest,
    ::testing::Values(FaultCase{"BadChecksums", {.badChecksum = true}, false},
                      FaultCase{"SplitReplies", {.splitReplies = true}, false},
                      FaultCase{"Noise", {.noise = true}, true},
                      FaultCase{"Silent", {.silent = true}, false},
                      FaultCase{"NameWithoutLineFeed", {.nameWithoutLineFeed = true}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PollingTest, AFloodingDeviceLeavesThePanelResponsive)
{
    Click(CMyQuilDlg::kConnect);
    ASSERT_TRUE(WaitForLive());
    ASSERT_TRUE(WaitForName());
    // The flood is on once reports come in one after another.
    const qsizetype shownBefore = RoutingLog().count(QStringLiteral("Auto data refresh"));
    sim.SetFaults({.flood = true});
    ASSERT_TRUE(WaitFor([&] { return RoutingLog().count(QStringLiteral("Auto data refresh")) >= shownBefore + 3; }));

    // Clicks still go out and the device's answers still show.
    ControlId::Get<QAbstractButton>(RoutingPage(), CDialog_Video_Switch::kFirstRadio + 8 * 5 + 1)->click();
    EXPECT_TRUE(WaitFor([&] { return sim.State().routing[5] == 1; }));
    EXPECT_TRUE(WaitFor([&] { return RoutingBox(6) == "2"; }));

    sim.SetFaults({});
    Click(CMyQuilDlg::kConnect);
    EXPECT_FALSE(session.IsOpen());
    EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Texts().join(" | ").toStdString();
}
