// Connecting, receiving and the device name, with the main window against a
// simulated matrix (or a bare pseudo-terminal where exact bytes matter).
#include "CDialog_EDID.h"
#include "CDialog_IP_Config.h"
#include "CDialog_System_Config.h"
#include "CDialog_Video_Switch.h"
#include "ControlId.h"
#include "CommandSet.h"
#include "EventTiming.h"
#include "FrameBytes.h"
#include "GbkCodec.h"
#include "MainWindowHarness.h"
#include "MySerialPortComm.h"
#include "Protocol.h"
#include "PtyPair.h"
#include "SpokenNames.h"
#include "WindowTimers.h"

#include <QKeyEvent>

#include <algorithm>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using event_timing::PeriodAfter;
using event_timing::TimeWhen;

class ConnectionTest : public MainWindowHarness {
protected:
    // Connects and waits until the first whole snapshot and then the name
    // have been shown. A report that came in the same read as the name reply
    // would not be decoded, so tests make their changes after this.
    void ConnectAndWaitForLive()
    {
        Click(CMyQuilDlg::kConnect);
        ASSERT_TRUE(WaitFor([&] { return session.Flags().initialDataDone.IsRaised(); }, 10s));
        ASSERT_TRUE(WaitFor([&] { return !NameBox()->text().isEmpty(); }, 10s));
    }
    void ExpectControlsFor(bool connected)
    {
        EXPECT_EQ(Button(CMyQuilDlg::kConnect)->text(), connected ? "Disconnect" : "Connect");
        EXPECT_EQ(Button(CMyQuilDlg::kSearch)->isEnabled(), !connected);
        EXPECT_EQ(Combo(CMyQuilDlg::kPortList)->isEnabled(), !connected);
        EXPECT_EQ(Combo(CMyQuilDlg::kBaudList)->isEnabled(), !connected);
        EXPECT_TRUE(Button(CMyQuilDlg::kGet)->isEnabled());
        EXPECT_TRUE(Button(CMyQuilDlg::kEdit)->isEnabled());
    }
    // A command sent after what is under test: once the device has it, the
    // line has carried everything sent before it.
    void SendMarkerAndWait()
    {
        session.Queue(CommandSet::PowerOn());
        ASSERT_TRUE(WaitForCommand(CommandSet::PowerOn()));
    }
    std::vector<std::string> NameWrites() const
    {
        return Received([](const std::string& c) { return c.starts_with("@T 19"); });
    }
    QPushButton* RoutingRadio(int output, int input) const
    {
        return ControlId::Get<QPushButton>(RoutingPage(), CDialog_Video_Switch::kFirstRadio + 8 * (output - 1) + input - 1);
    }
    // The writes on the line from the from-th on, each whole, the poll's requests left out.
    std::vector<WriteTimes::Write> WritesSince(std::size_t from) const
    {
        std::vector<WriteTimes::Write> since;
        const std::vector<WriteTimes::Write> all = writes->All();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].bytes != kPoll)
                since.push_back(all[i]);
        return since;
    }
    // The same once at least count of them are recorded: the device can hear a
    // write before the writer's thread has noted when it returned.
    std::vector<WriteTimes::Write> WritesSince(std::size_t from, std::size_t count) const
    {
        WaitFor([&] { return WritesSince(from).size() >= count; });
        return WritesSince(from);
    }
    static std::vector<std::string> BytesOf(const std::vector<WriteTimes::Write>& written)
    {
        std::vector<std::string> bytes;
        for (const WriteTimes::Write& write : written)
            bytes.push_back(write.bytes);
        return bytes;
    }
    // Each write at least a command pause after the one before.
    static void ExpectAPauseApart(const std::vector<WriteTimes::Write>& written)
    {
        for (std::size_t i = 1; i < written.size(); ++i)
            EXPECT_GE(written[i].at - written[i - 1].at, 100ms) << "write " << i << ": " << written[i].bytes;
    }
    // The time the first box with text opened; nothing if none has by the time-out.
    std::optional<Clock::time_point> BoxSaying(const QString& text, Ms timeout = Ms(5000))
    {
        const auto find = [&]() -> const MessageBoxRecorder::Box* {
            for (const MessageBoxRecorder::Box& box : boxes.Boxes())
                if (box.text == text)
                    return &box;
            return nullptr;
        };
        if (!TimeWhen([&] { return find() != nullptr; }, timeout))
            return std::nullopt;
        return find()->at;
    }
};

// ---- Connect and Disconnect ------------------------------------------------------

TEST_F(ConnectionTest, AnEmptyPortListIsRefusedEveryOtherClick)
{
    window.reset();
    ports.ports.clear();
    MakeWindow();
    QPushButton* toggle = Button(CMyQuilDlg::kConnect);

    toggle->click();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "ERROR");
    EXPECT_EQ(boxes.Boxes()[0].text, "ERROR:COM or Baud is invalid");
    EXPECT_EQ(boxes.Boxes()[0].icon, MessageIcon::Error);
    EXPECT_EQ(boxes.Boxes()[0].buttons, MessageButtons::Ok);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(toggle->text(), "Connect");

    toggle->click();  // releases it, silently
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(boxes.Boxes().size(), 1u);

    toggle->click();
    EXPECT_EQ(boxes.Texts(), QStringList({"ERROR:COM or Baud is invalid", "ERROR:COM or Baud is invalid"}));
    EXPECT_FALSE(window->Timers().IsRunning(protocol::TIMER_INITIAL_DATA));
}

TEST_F(ConnectionTest, APortThatCannotBeOpenedStartsNothing)
{
    window.reset();
    ports.ports = {"ttyNoSuchPort"};
    MakeWindow();

    Click(CMyQuilDlg::kConnect);

    EXPECT_EQ(boxes.Texts(), QStringList({"ERROR:COM is invalid,please refresh again"}));
    EXPECT_TRUE(Button(CMyQuilDlg::kConnect)->isChecked());
    ExpectControlsFor(false);
    EXPECT_FALSE(session.IsOpen());
    EXPECT_FALSE(window->Timers().IsRunning(protocol::TIMER_INITIAL_DATA));
}

TEST_F(ConnectionTest, APortAlreadyOpenIsRefused)
{
    ASSERT_TRUE(session.OpenChannel(sim.PortName(), 115200));
    Click(CMyQuilDlg::kConnect);
    EXPECT_EQ(boxes.Texts(), QStringList({"ERROR:This com is OPEN"}));
    EXPECT_EQ(Button(CMyQuilDlg::kConnect)->text(), "Connect");

    Click(CMyQuilDlg::kConnect);  // the release closes what is open
    EXPECT_FALSE(session.IsOpen());
    ExpectControlsFor(false);
}

TEST_F(ConnectionTest, ConnectAndDisconnectSwitchTheControls)
{
    Click(CMyQuilDlg::kConnect);
    EXPECT_TRUE(session.IsOpen());
    ExpectControlsFor(true);
    EXPECT_TRUE(window->Timers().IsRunning(protocol::TIMER_INITIAL_DATA));
    EXPECT_EQ(window->Timers().Period(protocol::TIMER_INITIAL_DATA), 3000);

    Click(CMyQuilDlg::kConnect);
    EXPECT_FALSE(session.IsOpen());
    ExpectControlsFor(false);
    EXPECT_TRUE(session.Flags().stopRequested.IsRaised());
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(ConnectionTest, ConnectResetsTheFlagsAndPartOfTheSnapshot)
{
    ConnectAndWaitForLive();
    Click(CMyQuilDlg::kConnect);
    // Stale flags and data of the connection that ended.
    ConnectionFlags& f = session.Flags();
    for (ConnectionFlags::Flag* flag : {&f.nameReady, &f.routingReady, &f.edidReady, &f.netReady, &f.nameReplied,
                                        &f.routingReplied, &f.edidReplied, &f.netReplied, &f.initialDataDone})
        flag->Raise();
    session.EditSnapshot([](DeviceSnapshot& s) {
        s.routing.fill(5);
        s.edid.fill({3, 0x21});
        s.net.ip = {1, 2, 3, 4};
        s.name.Assign("kept");
    });

    Click(CMyQuilDlg::kConnect);

    for (ConnectionFlags::Flag* flag : {&f.nameReady, &f.routingReady, &f.edidReady, &f.netReady, &f.nameReplied,
                                        &f.routingReplied, &f.edidReplied, &f.netReplied, &f.stopRequested,
                                        &f.initialDataDone})
        EXPECT_FALSE(flag->IsRaised());
    EXPECT_EQ(session.Snapshot().net, NetInfoRecord{});
    for (const EdidEntry& entry : session.Snapshot().edid)
        EXPECT_EQ(entry, (EdidEntry{12, 0x21}));
    EXPECT_EQ(session.Snapshot().routing[0], 5);
    EXPECT_EQ(session.Snapshot().name.View(), "kept");
}

// ---- Receiving ------------------------------------------------------------------

// Every button in view says what it shows, whichever caption the window's
// toggles show: the main window's own, and each page's.
TEST_F(ConnectionTest, EveryButtonsSpokenNameHoldsItsCaption)
{
    const auto expectEverywhere = [&](const char* state) {
        SCOPED_TRACE(state);
        EXPECT_TRUE(SpokenNamesHoldTheirCaptions(window.get()));
        for (int tab = 0; tab < 4; ++tab)
            EXPECT_TRUE(SpokenNamesHoldTheirCaptions(window->Page(tab))) << "page " << tab;
    };
    expectEverywhere("Connect, Edit");
    Click(CMyQuilDlg::kEdit);
    ASSERT_EQ(Button(CMyQuilDlg::kEdit)->text(), "Save && Lock");
    expectEverywhere("Connect, Save & Lock");
    Click(CMyQuilDlg::kConnect);
    ASSERT_TRUE(session.IsOpen());
    expectEverywhere("Disconnect, Save & Lock");
    Click(CMyQuilDlg::kConnect);
    ASSERT_TRUE(WaitFor([&] { return !session.IsOpen(); }));
    Click(CMyQuilDlg::kEdit);
    expectEverywhere("Connect, Edit, after both were pressed");
}

TEST_F(ConnectionTest, FrontPanelReportsReachTheSnapshotAndRaiseTheFlags)
{
    ConnectAndWaitForLive();
    session.Flags().routingReplied.Lower();
    sim.FrontPanel([](MatrixState& s) { s.routing = {7, 6, 5, 4, 3, 2, 1, 0}; });
    ASSERT_TRUE(WaitFor([&] { return session.Flags().routingReplied.IsRaised(); }));
    EXPECT_EQ(session.Snapshot().routing, (RoutingTable{7, 6, 5, 4, 3, 2, 1, 0}));
}

// A read takes at most 16383 bytes; what lies beyond them stays queued and is
// read at the next notification.
class ReceiveCapTest : public ConnectionTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.Valid());
        ports.ports = {pty.SlavePath()};
        MakeWindow();
    }
    void TearDown() override { window.reset(); }

    PtyPair pty;
};

TEST_F(ReceiveCapTest, ReadsAtMost16383BytesAndLeavesTheRestQueued)
{
    Click(CMyQuilDlg::kConnect);
    ASSERT_TRUE(session.IsOpen());

    // More than the terminal holds: the writer waits for room while the
    // window reads, as a device sending a long reply would.
    const Bytes frame = Join({Marker(), Frame(2, Payload({3, 3, 3, 3, 3, 3, 3, 3}))});
    std::string first = "#Type: first\n";
    first.resize(protocol::kReceiveCapacity, '.');
    first.append(frame.begin(), frame.end());
    std::thread writer([&] { EXPECT_TRUE(pty.Write(first, 10s)); });
    const bool firstRead = WaitFor([&] { return session.Flags().nameReplied.IsRaised(); }, 10s);
    writer.join();
    ASSERT_TRUE(firstRead);
    EXPECT_EQ(session.Snapshot().name.View(), "first");
    EXPECT_FALSE(session.Flags().routingReplied.IsRaised()) << "the frame lies beyond the first read";

    // The bytes that came in after the first read bring the next notification.
    ASSERT_TRUE(WaitFor([&] { return session.Flags().routingReplied.IsRaised(); }, 10s));
    EXPECT_EQ(session.Snapshot().routing, (RoutingTable{3, 3, 3, 3, 3, 3, 3, 3}));
}

// ---- Get and the name timer --------------------------------------------------

TEST_F(ConnectionTest, GetShowsTheDevicesNameAtTheTick)
{
    MatrixState state = sim.State();
    state.name = *GbkCodec::Encode("会议室 A");
    sim.SetState(state);
    ConnectAndWaitForLive();
    // The first snapshot's own name deadline is over.
    ASSERT_TRUE(WaitFor([&] { return !window->Timers().IsRunning(protocol::TIMER_NAME_REPLY); }, 10s));
    NameBox()->clear();

    Click(CMyQuilDlg::kGet);
    ASSERT_TRUE(WaitFor([&] { return window->Timers().IsRunning(protocol::TIMER_NAME_REPLY); }));
    EXPECT_EQ(window->Timers().Period(protocol::TIMER_NAME_REPLY), 1500);
    // The real tick, 1500 ms after the request went on the line.
    const auto tick = TimeWhen([&] { return !window->Timers().IsRunning(protocol::TIMER_NAME_REPLY); }, 5s);
    const std::vector<Clock::time_point> requests = writes->TimesOf("@R 19 !");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(PeriodAfter(requests[1], tick, 1500ms));
    EXPECT_EQ(NameBox()->text(), "会议室 A");
    EXPECT_FALSE(session.Flags().nameReplied.IsRaised());
    EXPECT_FALSE(window->Timers().IsRunning(protocol::TIMER_NAME_REPLY));
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(ConnectionTest, GetFromASilentDeviceTimesOut)
{
    sim.SetFaults({.silent = true});
    Click(CMyQuilDlg::kConnect);
    Click(CMyQuilDlg::kGet);
    ASSERT_TRUE(WaitForCommand("@R 19 !"));

    const auto box = BoxSaying(kNameTimeout);
    ASSERT_EQ(writes->TimesOf("@R 19 !").size(), 1u);
    EXPECT_TRUE(PeriodAfter(writes->TimesOf("@R 19 !")[0], box, 1500ms));
    ASSERT_EQ(boxes.Boxes().size(), 1u) << "only the name's box, long before the start-up tick";
    EXPECT_EQ(boxes.Boxes()[0].caption, "ERROR");
    EXPECT_EQ(boxes.Boxes()[0].text, kNameTimeout);
    EXPECT_EQ(boxes.Boxes()[0].icon, MessageIcon::Error);
    EXPECT_FALSE(window->Timers().IsRunning(protocol::TIMER_NAME_REPLY));
}

TEST_F(ConnectionTest, GetWithoutAConnectionTimesOut)
{
    const auto before = Clock::now();
    Click(CMyQuilDlg::kGet);
    EXPECT_LT(Clock::now() - before, 100ms) << "the click does not wait out the pause";
    EXPECT_FALSE(window->Timers().IsRunning(protocol::TIMER_NAME_REPLY)) << "not before the request is written";
    ASSERT_TRUE(WaitFor([&] { return window->Timers().IsRunning(protocol::TIMER_NAME_REPLY); }));
    EXPECT_GE(Clock::now() - before, 100ms) << "every command waits its pause first";
    // The pause, then the whole period.
    EXPECT_TRUE(PeriodAfter(before, BoxSaying(kNameTimeout), 1600ms));
    EXPECT_EQ(boxes.Texts(), QStringList({kNameTimeout}));
    EXPECT_TRUE(writes->All().empty());
}

TEST_F(ConnectionTest, ANameLongerThan16CharactersWarnsAtTheNextKeyRelease)
{
    session.EditSnapshot([](DeviceSnapshot& s) { s.name.Assign("Conference-Room-17"); });
    session.Flags().nameReplied.Raise();
    window->ShowDeviceName(session.Flags().nameReplied);
    EXPECT_EQ(NameBox()->text(), "Conference-Room-17");
    EXPECT_FALSE(session.Flags().nameReplied.IsRaised());
    EXPECT_TRUE(boxes.Boxes().empty());

    QTest::keyRelease(Button(CMyQuilDlg::kGet), Qt::Key_A);
    EXPECT_EQ(boxes.Texts(), QStringList({"Sorry...\r\nUp to 16 bytes..."}));
}

TEST_F(ConnectionTest, NameBytesThatAreNotGbkShowAsReplacementCharacters)
{
    session.EditSnapshot([](DeviceSnapshot& s) { s.name.Assign("AB\xFF" "C"); });
    window->ShowDeviceName(session.Flags().nameReady);
    EXPECT_EQ(NameBox()->text(), QString("AB") + QChar(0xFFFD) + "C");
}

// ---- Edit and Save & Lock -----------------------------------------------------------

struct NameCase {
    const char* name;
    QString typed;
    std::string sent;  // empty: refused
    QString refusal;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class SaveNameTest : public ConnectionTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(SaveNameTest, SendsTheGbkNameOrRefusesItWhole)
{
    const NameCase& c = GetParam();
    Click(CMyQuilDlg::kConnect);

    Click(CMyQuilDlg::kEdit);
    EXPECT_TRUE(NameBox()->isEnabled());
    EXPECT_EQ(Button(CMyQuilDlg::kEdit)->text(), "Save && Lock") << "shown as \"Save & Lock\"";
    NameBox()->setText(c.typed);

    const auto before = Clock::now();
    Click(CMyQuilDlg::kEdit);
    const auto after = Clock::now();
    EXPECT_FALSE(NameBox()->isEnabled());
    EXPECT_EQ(Button(CMyQuilDlg::kEdit)->text(), "Edit");
    EXPECT_EQ(NameBox()->text(), c.typed) << "the box keeps the name";
    SendMarkerAndWait();

    if (c.sent.empty()) {
        EXPECT_TRUE(NameWrites().empty());
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].caption, "ERROR");
        EXPECT_EQ(boxes.Boxes()[0].icon, MessageIcon::Error);
        EXPECT_EQ(boxes.Boxes()[0].text, c.refusal);
    } else {
        EXPECT_LT(after - before, 100ms) << "the click does not wait out the pause";
        EXPECT_EQ(NameWrites(), std::vector<std::string>{c.sent});
        EXPECT_TRUE(boxes.Boxes().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, SaveNameTest,
    ::testing::Values(
        NameCase{"Ascii", "Rack 7", "@T 19 type=Rack 7 !", {}},
        NameCase{"Chinese", "会议室", "@T 19 type=\xBB\xE1\xD2\xE9\xCA\xD2 !", {}},
        NameCase{"Empty", "", "@T 19 type= !", {}},
        NameCase{"NotInGbk", "Rack \U0001F600", {},
                 "ERROR:The name has a character that GBK cannot encode; nothing was sent"},
        NameCase{"TooLongInGbk", QString(26, QChar(0x4F1A)), {},
                 "ERROR:The name is too long (up to 50 bytes in GBK); nothing was sent"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionTest, ASavedChineseNameReadsBackUnchanged)
{
    ConnectAndWaitForLive();
    Click(CMyQuilDlg::kEdit);
    NameBox()->setText("大厅 左");
    Click(CMyQuilDlg::kEdit);
    ASSERT_TRUE(WaitFor([&] { return sim.State().name == *GbkCodec::Encode("大厅 左"); }));

    NameBox()->setText({});
    session.Flags().nameReplied.Lower();
    Click(CMyQuilDlg::kGet);
    ASSERT_TRUE(WaitFor([&] { return session.Flags().nameReplied.IsRaised(); }));
    window->OnTimer(protocol::TIMER_NAME_REPLY);
    EXPECT_EQ(NameBox()->text(), "大厅 左");
}

TEST_F(ConnectionTest, TypingIsNotReplacedByANameReportWhileTheBoxIsUnlocked)
{
    MatrixState state = sim.State();
    state.name = "Lobby";
    sim.SetState(state);

    // Edit at once after Connect: the name asked for on going live comes in
    // while the operator types.
    Click(CMyQuilDlg::kConnect);
    Click(CMyQuilDlg::kEdit);
    QTest::keyClicks(NameBox(), "Stage 2");
    ASSERT_TRUE(WaitFor([&] { return session.Flags().initialDataDone.IsRaised(); }, 10s));
    // The report has been through both of its shows: the updater's and the name timer's tick.
    ASSERT_TRUE(WaitFor(
        [&] {
            return session.Snapshot().name.View() == "Lobby" && !session.Flags().nameReady.IsRaised()
                && !session.Flags().nameReplied.IsRaised() && !window->Timers().IsRunning(protocol::TIMER_NAME_REPLY);
        },
        10s));
    EXPECT_EQ(NameBox()->text(), "Stage 2") << "the typing stays";
    QTest::keyClicks(NameBox(), "B");

    Click(CMyQuilDlg::kEdit);
    SendMarkerAndWait();
    EXPECT_EQ(NameWrites(), std::vector<std::string>{"@T 19 type=Stage 2B !"});
    EXPECT_TRUE(boxes.Boxes().empty());

    // Locked again, the next report shows as usual.
    sim.FrontPanel([](MatrixState& device) { device.name = "Foyer"; });
    EXPECT_TRUE(WaitFor([&] { return NameBox()->text() == "Foyer"; }, 10s));
}

// ---- A pulled port ------------------------------------------------------------------

class PulledPortTest : public ConnectionTest {
protected:
    // Connects, waits until the name timer of the first snapshot has ticked
    // (so no tick of the old connection falls into what follows), then pulls
    // the port: exactly one box, in the channel's own words, and the
    // connection stays open to the operator.
    std::string ConnectThenPullThePort()
    {
        ConnectAndWaitForLive();
        EXPECT_TRUE(WaitFor([&] { return !window->Timers().IsRunning(protocol::TIMER_NAME_REPLY); }, 10s));
        EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Texts().join(" | ").toStdString();
        const std::string port = sim.PortName();
        sim.Stop();  // to the panel, an adapter pulled out

        EXPECT_TRUE(WaitFor([&] { return !boxes.Boxes().empty(); }));
        EXPECT_EQ(boxes.Boxes().size(), 1u);
        if (!boxes.Boxes().empty()) {
            const MessageBoxRecorder::Box box = boxes.Boxes()[0];
            EXPECT_EQ(box.caption, "Class MySerialPortComm");
            EXPECT_EQ(box.text, QString::fromStdString("The port " + port
                                                       + " has gone: the adapter was unplugged or the device closed "
                                                         "the line.\r\nCommands are not sent until it is back; the panel "
                                                         "then connects again by itself. Press Disconnect to stop "
                                                         "waiting."));
            EXPECT_EQ(box.icon, MessageIcon::None);
            EXPECT_EQ(box.buttons, MessageButtons::Ok);
        }
        EXPECT_EQ(Button(CMyQuilDlg::kConnect)->text(), "Disconnect");
        return port;
    }
};

TEST_F(PulledPortTest, IsReportedOnceAndAReplugAfterDisconnectConnectsAgain)
{
    const std::string port = ConnectThenPullThePort();

    // More commands bring no more boxes of the line: Get's own deadline
    // comes and reports that no name came, and that is all.
    Click(CMyQuilDlg::kGet);
    ASSERT_TRUE(WaitFor([&] { return boxes.Boxes().size() == 2; }, 8s));
    EXPECT_EQ(boxes.Texts().back(), kNameTimeout);
    EXPECT_EQ(boxes.Boxes().front().caption, "Class MySerialPortComm");

    // Get's deadline is over (its box came), so none of its ticks falls into
    // the next connection.
    Click(CMyQuilDlg::kConnect);
    EXPECT_FALSE(session.IsOpen());
    ExpectControlsFor(false);

    // Renamed while away: the name box still shows the old name, so only the
    // new name proves that the new connection's own name reply came.
    MatrixState away = sim.State();
    away.name = "Back again";
    sim.SetState(away);
    ASSERT_TRUE(sim.Start(port));  // plugged back in
    Click(CMyQuilDlg::kConnect);
    ASSERT_TRUE(WaitFor([&] { return session.Flags().initialDataDone.IsRaised(); }, 10s));
    ASSERT_TRUE(WaitFor([&] { return NameBox()->text() == "Back again"; }, 10s));
    // Live again once the new name deadline has passed with its name in: no
    // box of the line and no time-out came after the first two.
    ASSERT_TRUE(WaitFor([&] { return !window->Timers().IsRunning(protocol::TIMER_NAME_REPLY); }, 10s));
    ASSERT_EQ(boxes.Boxes().size(), 2u) << boxes.Texts().join(" | ").toStdString();
    EXPECT_EQ(boxes.Boxes()[0].caption, "Class MySerialPortComm");
    EXPECT_EQ(boxes.Texts()[1], kNameTimeout);
}

TEST_F(PulledPortTest, PluggedInAgainItConnectsByItselfAndReadsTheDeviceAfresh)
{
    const std::string port = ConnectThenPullThePort();

    // The device changes while it is away, so only a new poll can show it.
    MatrixState away = sim.State();
    away.routing = {2, 2, 2, 2, 2, 2, 2, 2};
    away.edid[4] = {7, 0x02};
    away.net.ip = {10, 20, 30, 40};
    away.name = "Back again";
    sim.SetState(away);
    sim.ClearCommandLog();
    const std::size_t ignoredBefore = sim.IgnoredBytes();

    ASSERT_TRUE(sim.Start(port));  // plugged in again
    ASSERT_TRUE(WaitFor([&] { return RoutingBox(1) == "3" && RoutingBox(8) == "3"; }, 10s));
    EXPECT_EQ(EdidMode(5), 7);
    EXPECT_EQ(IpAddress(), "10.20.30.40");
    ASSERT_TRUE(WaitFor([&] { return NameBox()->text() == "Back again"; }, 10s));
    ExpectControlsFor(true);

    // On the line since the plug: status requests until the whole state was
    // in, then the name request, and nothing else before a marker sent now.
    SendMarkerAndWait();
    const std::vector<std::string> log = sim.CommandLog();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 2], "@R 19 !");
    EXPECT_EQ(log.back(), CommandSet::PowerOn());
    for (std::size_t i = 0; i + 2 < log.size(); ++i)
        EXPECT_EQ(log[i], "#upper:80/00") << "command " << i;
    EXPECT_EQ(sim.IgnoredBytes(), ignoredBefore);
    EXPECT_EQ(boxes.Boxes().size(), 1u) << boxes.Texts().join(" | ").toStdString();

    // The new connection is live: a front-panel change shows at once.
    sim.FrontPanel([](MatrixState& s) { s.routing[0] = 6; });
    EXPECT_TRUE(WaitFor([&] { return RoutingBox(1) == "7"; }, 8s));
}

TEST_F(PulledPortTest, ADisconnectWhileItIsAwayMeansNoReconnection)
{
    const std::string port = ConnectThenPullThePort();
    Click(CMyQuilDlg::kConnect);
    ExpectControlsFor(false);
    sim.ClearCommandLog();

    // Nothing looks for the port any more, so its return starts nothing.
    EXPECT_FALSE(window->WatchingForLostPort());
    ASSERT_TRUE(sim.Start(port));  // plugged in again
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->WatchingForLostPort());
    EXPECT_TRUE(sim.CommandLog().empty()) << sim.CommandLog().front();
    EXPECT_FALSE(session.IsOpen());
    ExpectControlsFor(false);
    EXPECT_EQ(boxes.Boxes().size(), 1u);
    MySerialPortComm other;
    EXPECT_TRUE(other.OpenChannel(port, 115200)) << "the port is free for another program";
}

// A command given while no connection is open is lost at once, without a
// message: it never reaches a connection opened later, whether the operator
// connects or a pulled port comes back. It is held in its pause while that
// connection opens, and a click after it shows the new line works.
struct NoConnectionCase {
    const char* name;
    bool pulled;  // given while a pulled port is away, rather than disconnected
};

void PrintTo(const NoConnectionCase& c, std::ostream* out) { *out << c.name; }

class CommandWithoutAConnectionTest : public PulledPortTest, public ::testing::WithParamInterface<NoConnectionCase> {};

TEST_P(CommandWithoutAConnectionTest, NeverReachesALaterConnection)
{
    const bool pulled = GetParam().pulled;
    const std::string port = pulled ? ConnectThenPullThePort() : sim.PortName();
    HoldTheNextCommand();
    RoutingRadio(3, 4)->click();
    ASSERT_TRUE(CommandHeld());

    const std::size_t from = writes->All().size();
    if (pulled)
        ASSERT_TRUE(sim.Start(port));  // plugged in again: the panel connects by itself
    else
        Click(CMyQuilDlg::kConnect);
    // Live on the new line: a status request went out on it, so the flags are its own.
    const auto polledAfresh = [&] {
        const std::vector<WriteTimes::Write> all = writes->All();
        return std::any_of(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(),
                           [](const WriteTimes::Write& write) { return write.bytes == kPoll; });
    };
    ASSERT_TRUE(WaitFor([&] { return polledAfresh() && session.Flags().initialDataDone.IsRaised(); }, 10s));
    pauses.Release();

    RoutingRadio(6, 2)->click();
    ASSERT_TRUE(WaitForCommand("@T 12 01 !"));
    // After its polls, the new line carries the name request of its first
    // snapshot and the later click; the held command never.
    EXPECT_EQ(BytesOf(WritesSince(from, 2)), (std::vector<std::string>{"@R 19 !", "@T 12 01 !"}));
    EXPECT_TRUE(Received("@T 02 03 !").empty());
}

INSTANTIATE_TEST_SUITE_P(Without, CommandWithoutAConnectionTest,
                         ::testing::Values(NoConnectionCase{"WhileDisconnected", false},
                                           NoConnectionCase{"WhileThePulledPortIsAway", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The end of the run ---------------------------------------------------------

TEST_F(ConnectionTest, ClosingTheWindowWhileConnectedEndsCleanlyAndFreesThePort)
{
    ConnectAndWaitForLive();
    // Returns once the connection's threads have joined.
    window.reset();
    EXPECT_FALSE(session.IsOpen());

    MySerialPortComm other;
    EXPECT_TRUE(other.OpenChannel(sim.PortName(), 115200)) << "another program can open the port";
}

// ---- Commands from the window's thread ------------------------------------------

// Clicks on several pages in a burst: each click returns at once, and the
// device hears every command whole, in the order of the clicks, a pause apart.
TEST_F(ConnectionTest, ABurstOfClicksReachesTheDeviceInOrderEachWhole)
{
    ConnectAndWaitForLive();
    sim.ClearCommandLog();
    const std::size_t from = writes->All().size();
    boxes.Answer(MessageAnswer::Ok);
    const auto before = Clock::now();
    RoutingRadio(2, 3)->click();
    ControlId::Get<QPushButton>(EdidPage(), CDialog_EDID::ApplyId(1))->click();
    RoutingRadio(5, 1)->click();
    ControlId::Get<QPushButton>(IpPage(), CDialog_IP_Config::kSaveIpConfig)->click();
    ControlId::Get<QPushButton>(window->Page(3), CDialog_System_Config::kPowerOff)->click();
    EXPECT_LT(Clock::now() - before, 100ms) << "no click waits out a pause";

    ASSERT_TRUE(WaitForCommand(CommandSet::PowerOff()));
    const std::vector<std::string> clicked = Received([](const std::string& c) { return !c.starts_with("#upper:80/"); });
    ASSERT_EQ(clicked.size(), 5u);
    EXPECT_EQ(clicked[0], CommandSet::RouteOutput(2, 3));
    EXPECT_EQ(clicked[1].substr(0, 6), CommandSet::SetEdid(1, 0, 0).substr(0, 6)) << "input 1's EDID: " << clicked[1];
    EXPECT_EQ(clicked[2], CommandSet::RouteOutput(5, 1));
    EXPECT_TRUE(clicked[3].starts_with("@T ip=")) << clicked[3];
    EXPECT_EQ(clicked[4], CommandSet::PowerOff());
    // As the panel wrote them: the same five, each whole, a pause after the click
    // and each a pause after the one before.
    const std::vector<WriteTimes::Write> written = WritesSince(from, clicked.size());
    EXPECT_EQ(BytesOf(written), clicked);
    ASSERT_FALSE(written.empty());
    EXPECT_GE(written[0].at - before, 100ms);
    ExpectAPauseApart(written);
}

// What was clicked before the connection ends goes out, each command after
// its pause, and only then does the port close: at a Disconnect (shown in
// progress meanwhile, with the window answering clicks, whose commands are not
// sent), at the window's close, and for a power command confirmed in a box
// that outlived the window. The first click's command is held in its pause
// while the connection ends.
enum class Ending { Disconnect, CloseTheWindow, ConfirmPowerOffAfterTheWindowClosed };

struct EndingCase {
    const char* name;
    Ending ending;
    std::vector<std::string> written;  // from the first click on, in order
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class ConnectionEndTest : public ConnectionTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(ConnectionEndTest, WritesWhatWasClickedBeforeThenClosesThePort)
{
    const EndingCase& c = GetParam();
    ConnectAndWaitForLive();
    const std::string port = sim.PortName();
    sim.ClearCommandLog();
    const std::size_t from = writes->All().size();
    HoldTheNextCommand();
    RoutingRadio(3, 4)->click();
    ASSERT_TRUE(CommandHeld());
    RoutingRadio(4, 4)->click();

    switch (c.ending) {
    case Ending::Disconnect: {
        QPushButton* toggle = Button(CMyQuilDlg::kConnect);
        const auto clicked = Clock::now();
        toggle->click();
        EXPECT_LT(Clock::now() - clicked, 50ms) << "the window does not wait";
        EXPECT_TRUE(window->Disconnecting());
        EXPECT_TRUE(session.IsOpen()) << "not before what was clicked has gone out";
        EXPECT_FALSE(toggle->isChecked());
        EXPECT_FALSE(toggle->isEnabled()) << "held until the port has closed";
        EXPECT_EQ(toggle->text(), "Disconnect");
        // The window goes on answering; a click now is shown but not sent.
        RoutingRadio(6, 2)->click();
        EXPECT_EQ(RoutingBox(6), "2");
        pauses.Release();
        ASSERT_TRUE(WaitFor([&] { return !window->Disconnecting(); }));
        EXPECT_FALSE(session.IsOpen());
        ExpectControlsFor(false);
        EXPECT_TRUE(toggle->isEnabled());
        EXPECT_TRUE(session.Flags().stopRequested.IsRaised());
        break;
    }
    case Ending::CloseTheWindow:
        window->close();
        pauses.Release();
        window.reset();
        break;
    case Ending::ConfirmPowerOffAfterTheWindowClosed:
        // The box has no owner, so the operator can close the main window
        // while it is open, and answer it afterwards.
        boxes.WhileOpen([&] { window->close(); });
        boxes.Answer(MessageAnswer::Ok);
        ControlId::Get<QPushButton>(window->Page(3), CDialog_System_Config::kPowerOff)->click();
        pauses.Release();
        window.reset();
        break;
    }

    EXPECT_FALSE(session.IsOpen());
    const std::vector<WriteTimes::Write> written = WritesSince(from);
    EXPECT_EQ(BytesOf(written), c.written);
    ExpectAPauseApart(written);
    // The device heard them all, and the port is free for another program.
    EXPECT_TRUE(WaitFor([&] { return sim.CommandLog() == c.written; })) << sim.CommandLog().size() << " commands";
    MySerialPortComm other;
    EXPECT_TRUE(other.OpenChannel(port, 115200));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ConnectionEndTest,
    ::testing::Values(EndingCase{"Disconnect", Ending::Disconnect, {"@T 02 03 !", "@T 03 03 !"}},
                      EndingCase{"CloseTheWindow", Ending::CloseTheWindow, {"@T 02 03 !", "@T 03 03 !"}},
                      EndingCase{"ConfirmPowerOffAfterTheWindowClosed",
                                 Ending::ConfirmPowerOffAfterTheWindowClosed,
                                 {"@T 02 03 !", "@T 03 03 !", "@T 0F 00 !"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A request clicked just before Disconnect goes out before the port closes,
// and its deadline comes at its period after the write, as every request's
// does: the box, or the routing log's line, that says nothing came back. The
// device is silent, so no replied flag is raised.
struct RequestCase {
    const char* name;
    int page;  // -1: the main window
    int button;
    std::string request;
    QString timedOut;  // the box's text, or the routing log's last line
    bool inTheLog;
    std::chrono::milliseconds period;
};

void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

class RequestBeforeDisconnectTest : public ConnectionTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestBeforeDisconnectTest, IsWrittenAndKeepsItsDeadline)
{
    const RequestCase& c = GetParam();
    sim.SetFaults({.silent = true});
    Click(CMyQuilDlg::kConnect);
    HoldTheNextCommand();
    QWidget* owner = c.page < 0 ? window.get() : window->Page(c.page);
    ControlId::Get<QPushButton>(owner, c.button)->click();
    ASSERT_TRUE(CommandHeld());
    Click(CMyQuilDlg::kConnect);
    ASSERT_TRUE(window->Disconnecting());
    pauses.Release();
    ASSERT_TRUE(WaitFor([&] { return !session.IsOpen(); }));

    const auto routingLog = [&] { return static_cast<CDialog_Video_Switch*>(RoutingPage())->LogValue(); };
    const auto timedOut = c.inTheLog ? TimeWhen([&] { return routingLog().endsWith(c.timedOut); }, 5s)
                                     : BoxSaying(c.timedOut);
    const std::vector<Clock::time_point> requests = writes->TimesOf(c.request);
    ASSERT_EQ(requests.size(), 1u) << "written once, before the port closed";
    EXPECT_TRUE(PeriodAfter(requests[0], timedOut, c.period));
    EXPECT_EQ(Received(c.request).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestBeforeDisconnectTest,
    ::testing::Values(
        RequestCase{"Get", -1, CMyQuilDlg::kGet, "@R 19 !", kNameTimeout, false, 1500ms},
        RequestCase{"Status", 0, CDialog_Video_Switch::kStatus, "#upper:80/200",
                    "Get All Ports\r\nWaiting...\r\nSet Fail! Manual refresh timeout...\r\n", true, 2000ms},
        RequestCase{"Read", 1, CDialog_EDID::ReadId(1), "#upper:80/300", kNameTimeout, false, 2000ms},
        RequestCase{"GetIpConfig", 2, CDialog_IP_Config::kGetIpConfig, "#upper:80/100", kNameTimeout, false, 2000ms}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
