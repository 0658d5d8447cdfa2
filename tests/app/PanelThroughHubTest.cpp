// The panel on the port that shares the hub's line: the hub runs in-process on
// the simulator, and the main window connects to the hub's shared port as it
// would to the device. A route set through the hub's API reaches the device
// and, by the device's own report, the window; a click in the window reaches
// the device through the hub, and the hub's state follows both.
#include "HubLog.h"
#include "HubRunner.h"
#include "MainWindowHarness.h"
#include "SerialMatrixLink.h"
#include "WindowTimers.h"
#include "Protocol.h"

#include <QPlainTextEdit>

#include <iostream>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Strings = std::vector<std::string>;

class PanelThroughHubTest : public MainWindowHarness {
protected:
    void SetUp() override
    {
        HubLog::SetSink([this](const std::string& line) {
            std::lock_guard hold(hubLogLock);
            hubLog.push_back(line);
        });
        HubRunner::ClearConfig();
        StartSimulator();
        HubOptions options;
        options.port = sim.PortName();
        // The hub's own keep-alive stays out of the exact command logs below.
        SerialMatrixLink::Timing timing;
        timing.keepAlive = 10min;
        hub = std::make_unique<HubRunner>(options, std::make_unique<SerialMatrixLink>(options.port, 115200, timing));
        ASSERT_EQ(hub->StartStatus(), MatrixHub::kExitOk);
        ASSERT_TRUE(WaitFor([&] { return State()["link"]["connected"] == true; }, 10s)) << State();
        shared = hub->Hub().SharedPortName();
        ASSERT_FALSE(shared.empty());
        ports.ports = {shared};  // the window's port list: the hub's port only
        MakeWindow();
    }
    void TearDown() override
    {
        window.reset();  // lets go of the shared port while the hub still serves it
        hub.reset();
        sim.Stop();
        if (HasFailure()) {
            std::lock_guard hold(hubLogLock);
            for (const std::string& line : hubLog)
                std::cout << "[ hub log  ] " << line << '\n';
        }
        HubLog::SetSink(nullptr);
        HubRunner::ClearConfig();
    }

    json State() const { return hub->Client().Get("/api/state").Json(); }
    // The input (from 1) that the hub's state shows on an output (from 1).
    json HubInput(int output) const { return State()["routing"][output - 1]["input"]; }
    QString LastLogLine() const
    {
        const auto* log = ControlId::Get<QPlainTextEdit>(RoutingPage(), CDialog_Video_Switch::kLog);
        const QStringList lines = log->toPlainText().split(u'\n', Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.back();
    }
    QPushButton* Radio(int output, int input) const
    {
        return ControlId::Get<QPushButton>(RoutingPage(), CDialog_Video_Switch::kFirstRadio + 8 * (output - 1) + input - 1);
    }

    std::unique_ptr<HubRunner> hub;
    std::string shared;
    std::mutex hubLogLock;
    Strings hubLog;
};

TEST_F(PanelThroughHubTest, RoutesFromTheApiAndFromTheWindowShowOnBothSides)
{
    // Live through the hub: the whole state and the name came over its port,
    // and the name deadline of going live is over.
    Click(CMyQuilDlg::kConnect);
    ASSERT_TRUE(WaitFor([&] { return session.Flags().initialDataDone.IsRaised(); }, 15s));
    ASSERT_TRUE(WaitFor([&] { return !NameBox()->text().isEmpty(); }, 15s));
    ASSERT_TRUE(WaitFor([&] { return !window->Timers().IsRunning(protocol::TIMER_NAME_REPLY); }, 15s));
    EXPECT_EQ(RoutingBox(5), "5");
    ASSERT_EQ(HubInput(5), 5);

    // A route set through the hub: the command and the hub's read-back on the
    // device's line, nothing else; the device's report of the read-back
    // reaches the window through the shared port.
    sim.ClearCommandLog();
    const HttpReply reply = hub->Client().Post("/api/route", R"({"output": 5, "input": 3})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_TRUE(sim.WaitForCommands(2, 10s)) << ::testing::PrintToString(sim.CommandLog());
    EXPECT_EQ(sim.CommandLog(), (Strings{"@T 11 02 !", "#upper:80/200"}));
    EXPECT_TRUE(WaitFor([&] { return RoutingBox(5) == "3"; }, 10s)) << RoutingBox(5).toStdString();
    EXPECT_TRUE(Radio(5, 3)->isChecked());
    EXPECT_EQ(LastLogLine(), "Auto data refresh succeeded !");
    EXPECT_TRUE(WaitFor([&] { return HubInput(5) == 3; }, 10s)) << State();

    // A click in the window: its command reaches the device through the hub,
    // which then reads the whole state again, so its own state follows.
    sim.ClearCommandLog();
    Radio(2, 7)->click();
    EXPECT_EQ(RoutingBox(2), "7");
    ASSERT_TRUE(WaitForCommand("@T 01 06 !", 10s)) << ::testing::PrintToString(sim.CommandLog());
    EXPECT_EQ(sim.State().routing[1], 6);
    EXPECT_TRUE(WaitFor([&] { return HubInput(2) == 7; }, 10s)) << State();
    EXPECT_EQ(sim.CommandLog(), (Strings{"@T 01 06 !", "#upper:80/00"}));
    EXPECT_EQ(HubInput(5), 3);
    EXPECT_EQ(RoutingBox(2), "7") << "the whole state that the hub asked for shows the same";

    EXPECT_EQ(sim.IgnoredBytes(), 0u);
    EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Texts().join(" | ").toStdString();
}

}  // namespace
