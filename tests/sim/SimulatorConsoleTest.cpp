/*
 * Feeds the console one line at a time and checks both the text it returns and what the line did
 * to the simulator behind it. The first two tests use a simulator that is never started and
 * compare its whole state, or its whole set of faults, with an expected value. Their tables are
 * sequences: a row builds on what the rows before it left, so moving or dropping one changes what
 * later rows must expect. The last test starts the simulator under a port name, since hangup and
 * plug act on that port.
 */
#include "SimulatorConsole.h"

#include "RuntimeFolder.h"
#include "VirtualPortDirectory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// change is applied to a running copy of the expected state, not to a fresh one. A line that must
// be refused has a change that does nothing, so the comparison proves it left the state alone.
struct LineCase {
    std::string line;
    std::string output;
    std::function<void(MatrixState&)> change;
};

// The console runs on a simulator that is not started: its state still changes.
TEST(SimulatorConsole, FrontPanelLines)
{
    // Typed port numbers count from 1 and the state's indexes from 0: "route 3 5" puts 4 into
    // routing[2]. In an edid line the middle number is decimal and the last one hexadecimal: "edid
    // 1 11 a5" gives edid[0] = {11, 0xA5}.
    const LineCase cases[] = {
        {"route 3 5", "ok\n", [](MatrixState& s) { s.routing[2] = 4; }},
        {"route 8 1", "ok\n", [](MatrixState& s) { s.routing[7] = 0; }},
        {"  route   all 2 ", "ok\n", [](MatrixState& s) { s.routing.fill(1); }},
        {"edid 1 11 a5", "ok\n", [](MatrixState& s) { s.edid[0] = {11, 0xA5}; }},
        {"edid 8 0 FF", "ok\n", [](MatrixState& s) { s.edid[7] = {0, 0xFF}; }},
        {"net 10.0.0.7 255.255.255.0 10.0.0.1 1", "ok\n",
         [](MatrixState& s) {
             // The mask typed equals the one the state already holds; a row with another mask
             // would have to set it here too.
             s.net.dhcp = 1;
             s.net.ip = {10, 0, 0, 7};
             s.net.gw = {10, 0, 0, 1};
         }},
        {"name Main Hall", "ok\n", [](MatrixState& s) { s.name = "Main Hall"; }},
        {"name 会议室 A", "ok\n", [](MatrixState& s) { s.name = "\xBB\xE1\xD2\xE9\xCA\xD2 A"; }},
        {"route 9 1", "not understood (try help): route 9 1\n", [](MatrixState&) {}},
        {"edid 1 12 00", "not understood (try help): edid 1 12 00\n", [](MatrixState&) {}},
        {"net 10.0.0.700 255.255.255.0 10.0.0.1 0", "refused: @T ip=10.0.0.700 mask=255.255.255.0 gw=10.0.0.1 dhcp=0 !\n",
         [](MatrixState&) {}},
        {"power off", "ok\n", [](MatrixState& s) { s.powerOn = false; }},
        {"route 1 2", "the device is off: only power on works\n", [](MatrixState&) {}},
        {"power on", "ok\n", [](MatrixState& s) { s.powerOn = true; }},
        {"defaults", "ok\n", [](MatrixState& s) { s = MatrixState::FactoryDefaults(); }},
    };
    MatrixSimulator simulator;
    SimulatorConsole console(simulator, MatrixSimulator::kDefaultBaud);
    // Taken from the simulator itself, so the rows describe differences only.
    MatrixState expected = simulator.State();
    for (const LineCase& c : cases) {
        EXPECT_EQ(console.Execute(c.line), c.output) << c.line;
        c.change(expected);
        EXPECT_EQ(simulator.State(), expected) << c.line;
    }
}

TEST(SimulatorConsole, FaultsStateAndQuit)
{
    MatrixSimulator simulator;
    SimulatorConsole console(simulator, MatrixSimulator::kDefaultBaud);
    // Faults add up from row to row until "fault none" clears them. A name without on or off
    // switches the fault on.
    const struct {
        const char* line;
        SimulatorFaults faults;
    } cases[] = {
        {"fault checksum", {.badChecksum = true}},
        {"fault split on", {.badChecksum = true, .splitReplies = true}},
        {"fault checksum off", {.splitReplies = true}},
        {"fault none", {}},
        {"fault noise", {.noise = true}},
        {"fault silence", {.noise = true, .silent = true}},
        {"fault nolf", {.noise = true, .silent = true, .nameWithoutLineFeed = true}},
        {"fault flood", {.noise = true, .silent = true, .nameWithoutLineFeed = true, .flood = true}},
        {"fault ignoreSets", {.noise = true, .silent = true, .nameWithoutLineFeed = true, .flood = true, .ignoreSets = true}},
        {"fault none", {}},
        {"fault ignoreSets on", {.ignoreSets = true}},
        {"fault ignoreSets off", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(console.Execute(c.line), "ok\n") << c.line;
        EXPECT_EQ(simulator.Faults(), c.faults) << c.line;
    }
    EXPECT_EQ(console.Execute("fault gremlins"), "unknown fault: gremlins\n");
    // Only a fragment is looked for, so the rest of the text may change freely.
    EXPECT_NE(console.Execute("state").find("routing 1<-1 2<-2"), std::string::npos);
    EXPECT_NE(console.Execute("help").find("fault"), std::string::npos);
    EXPECT_EQ(console.Execute(""), "");
    // Checked before quit as well, to show that it is this command that raises the flag.
    EXPECT_FALSE(console.QuitRequested());
    EXPECT_EQ(console.Execute("quit"), "");
    EXPECT_TRUE(console.QuitRequested());
}

// The port is pulled and plugged back under the name it was started with,
// however often it is pulled meanwhile.
TEST(SimulatorConsole, HangupAndPlugKeepThePortName)
{
    // Declared before the simulator, so it is destroyed after it.
    RuntimeFolder folder;
    MatrixSimulator simulator;
    std::string error;
    ASSERT_TRUE(simulator.Start("ttyDESK", MatrixSimulator::kDefaultBaud, &error)) << error;
    SimulatorConsole console(simulator, MatrixSimulator::kDefaultBaud);
    const struct {
        const char* line;
        std::string output;  // "" : the announcement of the port, checked below
    } cases[] = {
        {"hangup", "port gone\n"},
        {"hangup", "already unplugged\n"},
        {"plug", ""},
        {"plug", "already plugged in\n"},
        {"hangup", "port gone\n"},
        {"hangup", "already unplugged\n"},
        {"hangup", "already unplugged\n"},
        {"plug", ""},
    };
    for (const auto& c : cases) {
        const std::string output = console.Execute(c.line);
        if (c.output.empty()) {
            // The path is asked for after the line has run, so it is the one of the port as
            // plugged in now.
            EXPECT_EQ(output, "ttyDESK " + simulator.SlavePath() + "\n") << c.line;
            EXPECT_EQ(VirtualPortDirectory::LivePorts(), std::vector<std::string>{"ttyDESK"}) << c.line;
        } else {
            EXPECT_EQ(output, c.output) << c.line;
        }
    }
    simulator.Stop();
}

}  // namespace
