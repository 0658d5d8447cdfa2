// hdmi-matrix through the hub's API (--hub, HDMI_MATRIX_HUB), in-process
// against a hub on the simulator: the same table of commands as through a
// port, with the same commands at the device, the same output and the same
// exit statuses; what the hub cannot do (no line, no token) has its own.
#include "MatrixTool.h"

#include "FakeSerialPortMap.h"
#include "HubLog.h"
#include "HubRunner.h"
#include "MatrixSimulator.h"
#include "RequestRunner.h"
#include "RuntimeFolder.h"
#include "SerialMatrixLink.h"
#include "StatusReport.h"
#include "ToolCases.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

// Each test gets its own simulator and log; the hub comes up only with StartHub, since the tests
// differ in the address it listens on and some need a new one for each row.
class ToolThroughHubTest : public ::testing::Test {
protected:
    ToolThroughHubTest()
    {
        // The hub's lines can come from its own threads while the test reads, so log is only
        // touched under logLock.
        HubLog::SetSink([this](const std::string& line) {
            std::lock_guard hold(logLock);
            log.push_back(line);
        });
        HubRunner::ClearConfig();
    }
    ~ToolThroughHubTest() override
    {
        // The hub goes first, while its device is still there, and the sink is taken away before
        // log and logLock, which it uses, are destroyed.
        runner.reset();
        simulator.Stop();
        HubLog::SetSink(nullptr);
        HubRunner::ClearConfig();
    }

    // Starts a hub on a device in its factory state and returns once the line is up. It can be
    // called again within a test: the earlier hub is ended first, and the faults and state a row
    // left behind are cleared. The simulator must be running already.
    void StartHub(std::string listen = "127.0.0.1")
    {
        runner.reset();
        simulator.SetFaults({});
        simulator.SetState(MatrixState::FactoryDefaults());
        HubOptions options;
        options.port = simulator.PortName();
        options.listenAddress = std::move(listen);
        SerialMatrixLink::Timing timing;
        // The same limit goes into the text expected for a silent device, so the two cannot drift
        // apart.
        timing.reply = kReplyLimit;
        timing.keepAlive = 60s;  // no state request of the hub's own among a row's commands
        runner = std::make_unique<HubRunner>(options, std::make_unique<SerialMatrixLink>(options.port, 115200, timing));
        ASSERT_EQ(runner->StartStatus(), MatrixHub::kExitOk);
        // What the wait gives back is compared once more, so a wait that ended without a
        // connection fails here.
        ASSERT_EQ(runner->WaitForState([](const nlohmann::json& s) { return s["link"]["connected"] == true; })["link"]
                                                                                                   ["connected"],
                  true);
        // Drops what the hub sent while it came up, so that the log begins with the commands of
        // the test.
        simulator.ClearCommandLog();
    }
    // Reads the port from the running hub, so it cannot be called once runner is reset; a test
    // that goes on after that keeps the address beforehand.
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(runner->Hub().HttpPort()); }

    // Runs the tool once with fresh output: out and err hold only what the last run wrote. A
    // caller that names no hub gets the fixture's own, which needs a running hub.
    ExitStatus Run(const std::vector<std::string>& args, ToolEnvironment environment = {})
    {
        out.str({});
        err.str({});
        if (!environment.hub)
            environment.hub = Url();
        MatrixTool tool(portMap, out, err);
        return tool.Run({args.begin(), args.end()}, environment);
    }

    static constexpr std::chrono::milliseconds kReplyLimit{1000};

    RuntimeFolder folder;
    MatrixSimulator simulator;
    FakeSerialPortMap portMap;  // never read: the hub is named
    std::unique_ptr<HubRunner> runner;
    std::ostringstream out;
    std::ostringstream err;
    std::mutex logLock;
    std::vector<std::string> log;
};

// All rows share one hub, so the device keeps what earlier rows changed; only the command log is
// emptied between them.
TEST_F(ToolThroughHubTest, EachSetCommandReachesTheDeviceAndChangesIt)
{
    ASSERT_TRUE(simulator.Start());
    StartHub();
    for (const toolcases::SetCase& c : toolcases::SetCases()) {
        SCOPED_TRACE(c.title);
        simulator.ClearCommandLog();
        EXPECT_EQ(Run(c.args), ExitStatus::Ok) << err.str();
        EXPECT_EQ(simulator.CommandLog(), c.sent);
        EXPECT_TRUE(c.holds(simulator.State()));
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str(), "");
    }
}

// Each row on a hub of its own: a device that stays silent takes the hub's line down.
TEST_F(ToolThroughHubTest, EachOutcomeHasItsExitStatusAndWords)
{
    ASSERT_TRUE(simulator.Start());
    // Built from the hub's reply limit, since that is the wait the hub reports when the device
    // gives no answer.
    const std::string silent = "hdmi-matrix: " + RequestRunner::NoAnswerText(kReplyLimit) + "\n";
    for (const toolcases::OutcomeCase& c : toolcases::OutcomeCases()) {
        SCOPED_TRACE(c.title);
        StartHub();
        MatrixState device = MatrixState::FactoryDefaults();
        device.powerOn = c.powerOn;
        // State and faults are set after StartHub, which resets both and needs a device that
        // answers to bring the line up.
        simulator.SetState(device);
        simulator.SetFaults(c.faults);
        EXPECT_EQ(Run(c.args), c.status);
        EXPECT_EQ(err.str(), toolcases::Expected(c, silent));
    }
}

// status and name print what they print through a port.
TEST_F(ToolThroughHubTest, StatusAndNamePrintAsThroughAPort)
{
    ASSERT_TRUE(simulator.Start());
    StartHub();
    // The change is made at the device and not through the hub, so the wait below makes sure the
    // hub has learned of it before the tool asks. Index 2 is output 3.
    simulator.FrontPanel([](MatrixState& s) { s.routing[2] = 4; });
    // The device's routing byte 4 is input 5.
    ASSERT_EQ(runner->WaitForState([](const nlohmann::json& s) { return s["routing"][2]["input"] == 5; })["routing"][2]
                                                                                                      ["input"],
              5);
    // The expected output comes from the simulator's own state through the same StatusReport, so
    // the test compares the data that went through the hub and not the layout of the report.
    DeviceSnapshot snapshot;
    const MatrixState device = simulator.State();
    snapshot.routing = device.routing;
    snapshot.edid = device.edid;
    snapshot.net = device.net;
    snapshot.name.Assign(device.name);

    ASSERT_EQ(Run({"status", "--json"}), ExitStatus::Ok) << err.str();
    EXPECT_EQ(out.str(), StatusReport::Json(snapshot));
    ASSERT_EQ(Run({"status"}), ExitStatus::Ok) << err.str();
    EXPECT_EQ(out.str(), StatusReport::Text(snapshot));
    ASSERT_EQ(Run({"name"}), ExitStatus::Ok) << err.str();
    EXPECT_EQ(out.str(), "HDMI Matrix 8x8\n");
    EXPECT_EQ(err.str(), "");
}

// A hub without its line, a hub that is not there, a hub that wants its token.
TEST_F(ToolThroughHubTest, WhatTheHubCannotDoHasItsStatusAndWords)
{
    ASSERT_TRUE(simulator.Start());
    StartHub();
    // Kept now, as the last run below needs the address after the hub is gone.
    const std::string url = Url();
    simulator.Stop();
    // Once the hub has tried the port again: the error it then keeps giving.
    const nlohmann::json offline = runner->WaitForState([](const nlohmann::json& s) {
        return s["link"]["connected"] == false && s["lastError"].is_string()
               && s["lastError"].get<std::string>().starts_with("cannot open");
    });
    ASSERT_EQ(offline["link"]["connected"], false);
    // Taking a string out of a null value would throw, so a missing error becomes an empty text
    // and the assertion below reports it.
    const std::string lastError = offline["lastError"].is_string() ? offline["lastError"].get<std::string>() : "";
    ASSERT_FALSE(lastError.empty());
    // A set command and a status request word the same condition differently: the first has "the
    // matrix is offline" around the hub's last error, the second gives the error alone.
    EXPECT_EQ(Run({"route", "5", "3"}), ExitStatus::PortUnavailable);
    EXPECT_EQ(err.str(), "hdmi-matrix: the hub at " + url + " has no line to the matrix: the matrix is offline ("
                             + lastError + ")\n");
    EXPECT_EQ(Run({"status"}), ExitStatus::PortUnavailable);
    EXPECT_EQ(err.str(), "hdmi-matrix: the hub at " + url + " has no line to the matrix: " + lastError + "\n");

    // With the hub ended nothing listens on its port, so the tool fails at the connection itself
    // and not on an answer.
    runner.reset();
    EXPECT_EQ(Run({"route", "5", "3"}, {.hub = url}), ExitStatus::PortUnavailable);
    EXPECT_EQ(err.str(), "hdmi-matrix: cannot reach the hub at " + url + ": Connection refused\n");
}

TEST_F(ToolThroughHubTest, BeyondLoopbackTheTokenFromTheHubsFileOrTheVariableIsSentAndNeverShown)
{
    ASSERT_TRUE(simulator.Start());
    StartHub("0.0.0.0");
    // The hub keeps its token file in the same folder as its configuration.
    const std::string tokenFile = std::filesystem::path(HubRunner::ConfigPath()).parent_path() / "hub.token";
    std::string token;
    std::getline(std::ifstream(tokenFile), token);
    ASSERT_EQ(token.size(), 64u);

    // First the token by its file, then by its value. The inputs differ, 3 and then 4, which are 2
    // and 3 in the device's count from zero, so the second check cannot pass on what the first run
    // left.
    EXPECT_EQ(Run({"route", "5", "3"}, {.hub = Url(), .tokenFile = tokenFile}), ExitStatus::Ok) << err.str();
    EXPECT_EQ(simulator.State().routing[4], 2);
    EXPECT_EQ(Run({"route", "5", "4"}, {.hub = Url(), .token = token}), ExitStatus::Ok) << err.str();
    EXPECT_EQ(simulator.State().routing[4], 3);

    // As long as a real token, so it is the content that is turned away and not the length.
    const std::string wrong(64, 'a');
    EXPECT_EQ(Run({"route", "5", "3"}, {.hub = Url(), .token = wrong}), ExitStatus::PortUnavailable);
    EXPECT_TRUE(err.str().starts_with("hdmi-matrix: the hub at " + Url() + " turned the tool away: ")) << err.str();
    EXPECT_NE(err.str().find("HDMI_MATRIX_TOKEN"), std::string::npos);
    EXPECT_EQ(Run({"status"}, {.hub = Url()}), ExitStatus::PortUnavailable);
    // The blank makes this no token at all, which is a usage error, unlike a well-formed token
    // that the hub refuses.
    EXPECT_EQ(Run({"status"}, {.hub = Url(), .token = "two words"}), ExitStatus::Usage);
    EXPECT_EQ(err.str(), "hdmi-matrix: HDMI_MATRIX_TOKEN holds no token (it takes visible characters only)\n");
    // Still input 4: the refused "route 5 3" would have left a 2 here.
    EXPECT_EQ(simulator.State().routing[4], 3);
    // The hub is still running and may log during the loop, so the lock is held throughout.
    std::lock_guard hold(logLock);
    for (const std::string& line : log) {
        EXPECT_EQ(line.find(token), std::string::npos) << line;
        EXPECT_EQ(line.find(wrong), std::string::npos) << line;
    }
}

}  // namespace
