// hdmi-matrix run in-process against the simulator over a pseudo-terminal:
// the exact commands the device receives and in what order, the state it then
// holds, what the tool prints, and each failure with its exit status.
#include "MatrixTool.h"

#include "FakeSerialPortMap.h"
#include "MatrixSimulator.h"
#include "MySerialPortComm.h"
#include "RuntimeFolder.h"
#include "ToolCases.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <functional>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Log = std::vector<std::string>;

class MatrixToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(simulator.Start());
        portMap.ports = {simulator.PortName()};
    }

    ExitStatus Run(const std::vector<std::string>& args)
    {
        out.str({});
        err.str({});
        MatrixTool tool(portMap, out, err);
        return tool.Run({args.begin(), args.end()});
    }

    // The device's log once it holds count commands.
    Log LogOf(std::size_t count)
    {
        simulator.WaitForCommands(count, 3s);
        return simulator.CommandLog();
    }

    // Nothing reaches the device within a while.
    bool NothingSent() { return !simulator.WaitForCommands(1, 300ms); }

    RuntimeFolder folder;
    MatrixSimulator simulator;
    FakeSerialPortMap portMap;
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(MatrixToolTest, EachSetCommandReachesTheDeviceAndChangesIt)
{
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

TEST_F(MatrixToolTest, EverySpellingOfACommandPutsTheSameBytesOnTheLine)
{
    const std::string port = simulator.PortName();
    const struct {
        std::vector<std::string> args;
        std::string sent;
    } cases[] = {
        {{"--port", port, "power", "on"}, "@T 0F 01 !"},
        {{"--port=" + port, "power", "on"}, "@T 0F 01 !"},
        {{"power", "on", "--port", port}, "@T 0F 01 !"},
        {{"power", "--port=" + port, "on"}, "@T 0F 01 !"},
        {{"send", "--", "@T 0F 01 !"}, "@T 0F 01 !"},
        {{"--baud=115200", "send", "--port", port, "--", "@T 0F 01 !"}, "@T 0F 01 !"},
        {{"route", "5", "3", "--timeout=1", "--verify"}, "@T 11 02 !"},
        {{"--verify", "route", "--timeout", "1", "5", "3"}, "@T 11 02 !"},
        {{"name", "--", "-Lab-"}, "@T 19 type=-Lab- !"},
        {{"--", "name", "-Lab-"}, "@T 19 type=-Lab- !"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        simulator.ClearCommandLog();
        EXPECT_EQ(Run(c.args), ExitStatus::Ok) << err.str();
        EXPECT_EQ(LogOf(1).front(), c.sent);
    }
}

TEST_F(MatrixToolTest, TheEnvironmentNamesThePortAndTheOptionsWin)
{
    const std::string port = simulator.PortName();
    portMap.ports = {port, "ttyUSB0"};  // without a choice this would be refused
    EXPECT_EQ(Run({"power", "off"}), ExitStatus::Usage);

    out.str({});
    err.str({});
    MatrixTool tool(portMap, out, err);
    EXPECT_EQ(tool.Run({"power", "off"}, {.port = port, .baud = "9600"}), ExitStatus::Ok) << err.str();
    EXPECT_EQ(LogOf(1), Log{"@T 0F 00 !"});
    EXPECT_EQ(simulator.LineBaud(), 9600u);

    simulator.ClearCommandLog();
    EXPECT_EQ(tool.Run({"--port", "ttyNoSuchPort", "power", "on"}, {.port = port}), ExitStatus::PortUnavailable);
    EXPECT_EQ(tool.Run({"--baud", "19200", "power", "on"}, {.port = port, .baud = "12345"}), ExitStatus::Ok)
        << err.str();
    EXPECT_EQ(LogOf(1), Log{"@T 0F 01 !"});
    EXPECT_EQ(simulator.LineBaud(), 19200u);
}

TEST_F(MatrixToolTest, DefaultsRestoreTheFactorySettings)
{
    MatrixState changed = MatrixState::FactoryDefaults();
    changed.routing.fill(3);
    changed.name = "Old";
    simulator.SetState(changed);

    EXPECT_EQ(Run({"--port", simulator.PortName(), "defaults"}), ExitStatus::Ok);
    // Confirmed by the device's word, and everything read back.
    EXPECT_EQ(simulator.CommandLog(),
              (Log{"@T 51 !", "#upper:80/200", "#upper:80/300", "#upper:80/100", "@R 19 !"}));
    EXPECT_EQ(simulator.State(), MatrixState::FactoryDefaults());
}

TEST_F(MatrixToolTest, StatusJsonReadsBackAsTheDeviceState)
{
    MatrixState device = MatrixState::FactoryDefaults();
    device.routing = {7, 6, 5, 4, 3, 2, 1, 0};
    device.edid[2] = {3, 0x89};
    device.edid[6] = {9, 0x00};
    device.net.dhcp = 1;
    device.name = "\xBB\xE1\xD2\xE9\xCA\xD2";  // 会议室
    simulator.SetState(device);

    ASSERT_EQ(Run({"status", "--json"}), ExitStatus::Ok) << err.str();
    EXPECT_EQ(LogOf(2), (Log{"#upper:80/00", "@R 19 !"}));
    const auto report = nlohmann::json::parse(out.str());
    EXPECT_EQ(report["name"], "会议室");
    for (int out = 1; out <= 8; ++out)
        EXPECT_EQ(report["routing"][out - 1], (nlohmann::json{{"output", out}, {"input", 9 - out}}));
    EXPECT_EQ(report["edid"][2]["modeName"], "4K2K@60[YC444]");
    EXPECT_EQ(report["edid"][2]["options"], (nlohmann::json{"HDR", "7.1CH", "3D"}));
    EXPECT_EQ(report["edid"][6]["modeName"], "Copy From TV6");
    EXPECT_EQ(report["edid"][0]["mode"], 2);
    EXPECT_EQ(report["network"]["dhcp"], true);
    EXPECT_EQ(report["network"]["ip"], "192.168.1.200");
    EXPECT_EQ(report["network"]["mac"], "02:48:44:4D:58:01");
    EXPECT_EQ(err.str(), "");
}

TEST_F(MatrixToolTest, StatusEndsWhenItsRepliesDecode)
{
    // Waiting out the panel's 500 ms gather after each of the two requests
    // would take 1.2 s at least; decoding as bytes arrive takes a fraction.
    const auto start = Clock::now();
    ASSERT_EQ(Run({"status"}), ExitStatus::Ok) << err.str();
    EXPECT_LT(Clock::now() - start, 1200ms);
    const std::string text = out.str();
    EXPECT_NE(text.find("Name: HDMI Matrix 8x8\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  input 1: 4K2K@60[YC420] 2.0CH\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  MAC 02:48:44:4D:58:01\n"), std::string::npos) << text;
}

TEST_F(MatrixToolTest, NameWithoutTextPrintsTheDeviceName)
{
    MatrixState device = MatrixState::FactoryDefaults();
    device.name = "Hall \xBB\xE1";
    simulator.SetState(device);
    EXPECT_EQ(Run({"name"}), ExitStatus::Ok) << err.str();
    EXPECT_EQ(out.str(), "Hall 会\n");
    EXPECT_EQ(LogOf(1), Log{"@R 19 !"});
}

TEST_F(MatrixToolTest, VerifyReadsTheMatchingStatusBackAfterTheCommand)
{
    const struct {
        std::vector<std::string> args;
        Log sent;
    } cases[] = {
        {{"route", "all", "2", "--verify"}, {"@T 04 01 !", "#upper:80/200"}},
        {{"edid", "8", "1080P", "30Bit", "--verify"}, {"@T 18 00 10 !", "#upper:80/300"}},
        {{"net", "--ip", "172.16.0.9", "--mask", "255.240.0.0", "--gw", "172.16.0.1", "--dhcp", "off", "--verify"},
         {"@T ip=172.16.0.9 mask=255.240.0.0 gw=172.16.0.1 dhcp=0 !", "#upper:80/100"}},
        {{"name", "--verify", "Studio B"}, {"@T 19 type=Studio B !", "@R 19 !"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent.front());
        simulator.ClearCommandLog();
        EXPECT_EQ(Run(c.args), ExitStatus::Ok) << err.str();
        EXPECT_EQ(LogOf(2), c.sent);
    }
}

TEST_F(MatrixToolTest, VerifyCatchesADeviceThatIgnoresTheCommand)
{
    SimulatorFaults faults;
    faults.ignoreSets = true;
    simulator.SetFaults(faults);

    EXPECT_EQ(Run({"route", "5", "3", "--verify"}), ExitStatus::Refused);
    EXPECT_EQ(LogOf(2), (Log{"@T 11 02 !", "#upper:80/200"}));
    EXPECT_EQ(err.str(), "hdmi-matrix: the device did not take it: output 5 shows input 5\n");

    simulator.ClearCommandLog();
    EXPECT_EQ(Run({"name", "New"}), ExitStatus::Refused);
    EXPECT_EQ(LogOf(2), (Log{"@T 19 type=New !", "@R 19 !"}));
    EXPECT_EQ(err.str(), "hdmi-matrix: the device did not take it: name 'HDMI Matrix 8x8'\n");

    // With --no-verify the tool cannot know, and does not pretend to: it only sends.
    simulator.ClearCommandLog();
    EXPECT_EQ(Run({"route", "5", "3", "--no-verify"}), ExitStatus::Ok);
    EXPECT_EQ(LogOf(1), (Log{"@T 11 02 !"}));
}

// The shared table of outcomes, and a port that cannot be opened.
TEST_F(MatrixToolTest, EachOutcomeHasItsExitStatusAndWords)
{
    const std::string port = simulator.PortName();
    const std::string silent =
        "hdmi-matrix: no complete reply from " + port + " within 0.3 s (is the matrix on, at 115200 baud?)\n";
    for (const toolcases::OutcomeCase& c : toolcases::OutcomeCases()) {
        SCOPED_TRACE(c.title);
        MatrixState device = MatrixState::FactoryDefaults();
        device.powerOn = c.powerOn;
        simulator.SetState(device);
        simulator.SetFaults(c.faults);
        EXPECT_EQ(Run(c.args), c.status);
        EXPECT_EQ(err.str(), toolcases::Expected(c, silent));
    }
    simulator.SetFaults({});
    EXPECT_EQ(Run({"--port", "ttyNoSuchPort", "route", "5", "3"}), ExitStatus::PortUnavailable);
    EXPECT_EQ(err.str(),
              "hdmi-matrix: cannot open port ttyNoSuchPort: there is no such port ('hdmi-matrix ports' lists them)\n");
}

TEST_F(MatrixToolTest, StatusSaysThePowerIsUnknown)
{
    // No status request tells it, and no probe may switch anything to find out.
    ASSERT_EQ(Run({"status"}), ExitStatus::Ok) << err.str();
    EXPECT_NE(out.str().find("Name: HDMI Matrix 8x8\nPower: unknown\n"), std::string::npos) << out.str();
    ASSERT_EQ(Run({"status", "--json"}), ExitStatus::Ok) << err.str();
    EXPECT_EQ(nlohmann::json::parse(out.str())["power"], "unknown");
}

TEST_F(MatrixToolTest, NoiseAroundRepliesCostsNothing)
{
    // Noise with a zero byte and a stray ">>" follows every reply, so it also
    // trails into the next request's wait.
    SimulatorFaults faults;
    faults.noise = true;
    simulator.SetFaults(faults);
    const struct {
        std::vector<std::string> args;
        Log sent;
        std::string printed;  // a part of it
    } cases[] = {
        {{"status"}, {"#upper:80/00", "@R 19 !"}, "Name: HDMI Matrix 8x8\n"},
        {{"status", "--json"}, {"#upper:80/00", "@R 19 !"}, "\"name\":\"HDMI Matrix 8x8\""},
        {{"name"}, {"@R 19 !"}, "HDMI Matrix 8x8\n"},
        {{"name", "Hall 2", "--verify"}, {"@T 19 type=Hall 2 !", "@R 19 !"}, ""},
        {{"route", "all", "4", "--verify"}, {"@T 04 03 !", "#upper:80/200"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent.front());
        simulator.ClearCommandLog();
        EXPECT_EQ(Run(c.args), ExitStatus::Ok) << err.str();
        EXPECT_EQ(LogOf(c.sent.size()), c.sent);
        EXPECT_NE(out.str().find(c.printed), std::string::npos) << out.str();
        EXPECT_EQ(err.str(), "");
    }
}

TEST_F(MatrixToolTest, ADeviceWithoutACompleteReplyIsSilentAfterTheTimeout)
{
    const struct {
        const char* title;
        SimulatorFaults faults;
        std::vector<std::string> args;
        Log sent;
    } cases[] = {
        {"silent", {.silent = true}, {"--timeout", "0.3", "status"}, {"#upper:80/00"}},
        {"bad checksums", {.badChecksum = true}, {"--timeout", "0.3", "status", "--json"}, {"#upper:80/00"}},
        {"name line never ends", {.nameWithoutLineFeed = true}, {"--timeout", "0.3", "name"}, {"@R 19 !"}},
        {"silent after a set", {.silent = true}, {"--timeout", "0.3", "route", "1", "2", "--verify"},
         {"@T 00 01 !", "#upper:80/200"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        simulator.SetFaults(c.faults);
        simulator.ClearCommandLog();
        const auto start = Clock::now();
        EXPECT_EQ(Run(c.args), ExitStatus::DeviceSilent);
        const auto took = Clock::now() - start;
        EXPECT_GE(took, 300ms);
        EXPECT_LT(took, 3s);
        EXPECT_EQ(LogOf(c.sent.size()), c.sent);
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str(), "hdmi-matrix: no complete reply from " + simulator.PortName()
                                 + " within 0.3 s (is the matrix on, at 115200 baud?)\n");
    }
}

TEST_F(MatrixToolTest, APortPulledWhileWaitingIsReportedAsGone)
{
    const struct {
        std::vector<std::string> args;
        Log sent;
    } cases[] = {
        {{"--timeout", "30", "status"}, {"#upper:80/00"}},
        {{"--timeout", "30", "route", "3", "1", "--verify"}, {"@T 02 00 !", "#upper:80/200"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent.back());
        ASSERT_TRUE(simulator.IsRunning() || simulator.Start());
        portMap.ports = {simulator.PortName()};
        const std::string port = simulator.PortName();
        simulator.SetFaults({.silent = true});
        simulator.ClearCommandLog();
        ExitStatus status = ExitStatus::Ok;
        std::thread tool([&] { status = Run(c.args); });
        // The adapter is pulled while the tool waits for its reply.
        const bool asked = simulator.WaitForCommands(c.sent.size(), 5s);
        const auto pulled = Clock::now();
        simulator.Stop();
        tool.join();
        ASSERT_TRUE(asked);
        EXPECT_EQ(simulator.CommandLog(), c.sent);
        EXPECT_EQ(status, ExitStatus::PortGone);
        EXPECT_LT(Clock::now() - pulled, 5s);
        EXPECT_EQ(err.str(), "hdmi-matrix: the port " + port + " went away (was its adapter unplugged?)\n");
        EXPECT_EQ(out.str(), "");
    }
}

TEST_F(MatrixToolTest, BadUsageSendsNothing)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{"route", "9", "1"},
                                                 {"edid", "1", "1080P", "48Bit"},
                                                 {"name", "x ! @T 51"},
                                                 {"--baud", "1234", "status"},
                                                 {"status", "extra"}}) {
        EXPECT_EQ(Run(args), ExitStatus::Usage) << args[0];
        EXPECT_TRUE(err.str().starts_with("hdmi-matrix: ")) << err.str();
        EXPECT_TRUE(err.str().ends_with("\nTry 'hdmi-matrix --help'.\n")) << err.str();
    }
    EXPECT_TRUE(NothingSent());
    EXPECT_EQ(simulator.State(), MatrixState::FactoryDefaults());
}

TEST_F(MatrixToolTest, ANameThatCouldCarryACommandSendsNothing)
{
    // Sent, each would end its name early and have the device run the rest:
    // a factory reset, power off, a restart.
    MatrixState device = MatrixState::FactoryDefaults();
    device.routing.fill(3);
    simulator.SetState(device);
    for (const char* name : {"Room @T 51", "Lab @T 0F 00", "a ! @T 50 !", "x@R 19", "丂T 51"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Run({"--port", simulator.PortName(), "name", name}), ExitStatus::Usage);
        EXPECT_TRUE(err.str().starts_with("hdmi-matrix: name must not hold ")) << err.str();
    }
    EXPECT_TRUE(NothingSent());
    EXPECT_EQ(simulator.State(), device);
}

TEST_F(MatrixToolTest, WithoutPortTheOneListedPortIsUsedAndOtherwiseNamed)
{
    portMap.ports = {};
    EXPECT_EQ(Run({"power", "off"}), ExitStatus::PortUnavailable);
    EXPECT_EQ(err.str(), "hdmi-matrix: no serial port found; connect the matrix or name a port with --port\n");

    // Choosing among several is the caller's part: a usage problem.
    portMap.ports = {simulator.PortName(), "ttyUSB0"};
    EXPECT_EQ(Run({"power", "off"}), ExitStatus::Usage);
    EXPECT_EQ(err.str(), "hdmi-matrix: several serial ports found; choose one with --port:\n  "
                             + simulator.PortName() + "\n  ttyUSB0\n");

    portMap.failOpen = true;
    EXPECT_EQ(Run({"power", "off"}), ExitStatus::Failed);
    EXPECT_NE(err.str().find("cannot read the list of serial ports"), std::string::npos);
    EXPECT_TRUE(NothingSent());

    // A named port needs no list.
    EXPECT_EQ(Run({"--port", simulator.PortName(), "power", "off"}), ExitStatus::Ok);
    EXPECT_EQ(LogOf(1), Log{"@T 0F 00 !"});
}

TEST_F(MatrixToolTest, PortsListsThePanelsPorts)
{
    portMap.ports = {simulator.PortName(), "ttyUSB0", "ttyS4"};
    EXPECT_EQ(Run({"ports"}), ExitStatus::Ok);
    EXPECT_EQ(out.str(), simulator.PortName() + "\nttyUSB0\nttyS4\n");

    portMap.failValueAt = 1;
    EXPECT_EQ(Run({"ports"}), ExitStatus::Failed);
    EXPECT_EQ(out.str(), "");
}

TEST_F(MatrixToolTest, APortThatCannotBeOpenedIsReportedWithItsReason)
{
    EXPECT_EQ(Run({"--port", "ttyNoSuchPort", "status"}), ExitStatus::PortUnavailable);
    EXPECT_EQ(err.str(), "hdmi-matrix: cannot open port ttyNoSuchPort: there is no such port "
                         "('hdmi-matrix ports' lists them)\n");

    MySerialPortComm panel;  // the panel holds the port
    ASSERT_TRUE(panel.OpenChannel(simulator.PortName(), 115200));
    EXPECT_EQ(Run({"route", "1", "2"}), ExitStatus::PortUnavailable);
    EXPECT_EQ(err.str(), "hdmi-matrix: cannot open port " + simulator.PortName()
                             + ": it is in use by another program\n");
    EXPECT_TRUE(NothingSent());
}

TEST(MatrixToolReasons, EachOpenFailureHasItsAdvice)
{
    const struct {
        int error;
        const char* words;
    } cases[] = {
        {EACCES, "dialout group"}, {EPERM, "dialout group"}, {EBUSY, "in use by another program"},
        {EWOULDBLOCK, "in use by another program"}, {ENOENT, "no such port"}, {ENXIO, "no such port"},
        {ENOTTY, "not a serial port"}, {EIO, "Input/output error"},
    };
    for (const auto& c : cases)
        EXPECT_NE(DeviceLink::OpenFailureText({false, c.error}).find(c.words), std::string::npos) << c.error;
}

}  // namespace
