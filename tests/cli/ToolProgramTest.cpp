// The hdmi-matrix program itself: exit statuses, where its words go, and one
// real status against the simulator.
#include "MatrixSimulator.h"
#include "ProgramRun.h"
#include "RuntimeFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using ProgramResult = ProgramRun::Result;

// args are passed through the shell as they stand; the tests quote them. The
// program sees no HDMI_MATRIX_ variables but those in environment ("NAME=value ...").
ProgramResult RunProgram(const std::string& args, const std::string& environment = {})
{
    // env drops the two inherited variables first and then applies the assignments, so a port or
    // baud rate set in the developer's own shell cannot change a result, while one named in
    // environment still gets through.
    return ProgramRun::ShellLine("env -u HDMI_MATRIX_PORT -u HDMI_MATRIX_BAUD " + environment + " "
                                 + std::string(HDMI_MATRIX_PROGRAM) + " " + args);
}

// No simulator runs here: each line has to fail on its arguments alone. They cover no command at
// all, an unsupported rate, a route with one number short, an option without its value, and a TCP
// port above 65535.
TEST(ToolProgram, UsageErrorsExitWithTwoOnStandardError)
{
    for (const char* args : {"", "--baud 7 status", "route 1", "'--port'", "--port tcp://localhost:99999 status"}) {
        const ProgramResult result = RunProgram(args);
        EXPECT_EQ(result.status, 2) << args;
        EXPECT_EQ(result.out, "") << args;
        EXPECT_TRUE(result.err.starts_with("hdmi-matrix: ")) << args << ": " << result.err;
    }
}

TEST(ToolProgram, HelpGoesToStandardOutput)
{
    const ProgramResult tool = RunProgram("--help");
    EXPECT_EQ(tool.status, 0);
    EXPECT_TRUE(tool.out.starts_with("Usage: hdmi-matrix [--port NAME | --hub URL]")) << tool.out;
    EXPECT_NE(tool.out.find("\n  --hub http://HOST:PORT\n"), std::string::npos) << tool.out;
    EXPECT_NE(tool.out.find("Exit status:"), std::string::npos);
    EXPECT_NE(tool.out.find("\n  --port tcp://HOST:PORT\n"), std::string::npos) << tool.out;
    EXPECT_EQ(tool.err, "");

    // With --help after a command the tool prints that command's own help. The two rows are
    // matched with their exact column spacing, so a change to the table's layout fails here too.
    const ProgramResult edid = RunProgram("edid --help");
    EXPECT_EQ(edid.status, 0);
    EXPECT_NE(edid.out.find("  3   4K2K@60[YC444]    HDR 7.1CH 5.1CH 2.0CH 3D\n"), std::string::npos) << edid.out;
    EXPECT_NE(edid.out.find("  11  Copy From TV8     (none)\n"), std::string::npos) << edid.out;
}

TEST(ToolProgram, StatusAgainstTheSimulator)
{
    // Declared before the simulator, so the folder is in place when Start runs and is destroyed
    // after the simulator.
    RuntimeFolder folder;  // the child inherits it and finds the published port there
    MatrixSimulator simulator;
    ASSERT_TRUE(simulator.Start());
    const ProgramResult result = RunProgram("--port " + simulator.PortName() + " status --json");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out)["name"], "HDMI Matrix 8x8");
    // The whole log is compared, so a further command, a repeated one or a changed order fails the
    // test even when the JSON is right.
    EXPECT_EQ(simulator.CommandLog(), (std::vector<std::string>{"#upper:80/00", "@R 19 !"}));
}

TEST(ToolProgram, VersionGoesToStandardOutput)
{
    const ProgramResult result = RunProgram("--version");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.starts_with("hdmi-matrix 0.")) << result.out;
    EXPECT_EQ(result.out.back(), '\n');
    EXPECT_EQ(result.err, "");
}

TEST(ToolProgram, ThePortFromTheEnvironmentAndOptionsAfterTheCommand)
{
    RuntimeFolder folder;
    MatrixSimulator simulator;
    ASSERT_TRUE(simulator.Start());
    // No --port is given, so the variable is the only source of the port; --json stands after the
    // command to show that options are accepted there.
    const ProgramResult fromEnvironment = RunProgram("status --json", "HDMI_MATRIX_PORT=" + simulator.PortName());
    EXPECT_EQ(fromEnvironment.status, 0) << fromEnvironment.err;
    EXPECT_EQ(nlohmann::json::parse(fromEnvironment.out)["schema"], 1);

    // The port in the environment does not exist, so exit status 0 proves that --port won. No
    // --baud is given, so the rate still comes from the environment, and the simulator must see
    // 9600.
    const ProgramResult optionWins =
        RunProgram("status --port=" + simulator.PortName(), "HDMI_MATRIX_PORT=ttyNoSuchPort HDMI_MATRIX_BAUD=9600");
    EXPECT_EQ(optionWins.status, 0) << optionWins.err;
    EXPECT_EQ(simulator.LineBaud(), 9600u);

    // The port is good this time, which leaves the rate as the only reason to fail; the message
    // has to name the variable the value came from.
    const ProgramResult badBaud =
        RunProgram("status", "HDMI_MATRIX_PORT=" + simulator.PortName() + " HDMI_MATRIX_BAUD=7");
    EXPECT_EQ(badBaud.status, 2);
    EXPECT_EQ(badBaud.err, "hdmi-matrix: unsupported baud rate '7' in HDMI_MATRIX_BAUD; 'hdmi-matrix --help' lists "
                           "the rates\nTry 'hdmi-matrix --help'.\n");
    // Two status runs give two pairs of reads. The third run adds nothing, so the bad rate was
    // turned down before any command went out.
    EXPECT_EQ(simulator.CommandLog(), (std::vector<std::string>{"#upper:80/00", "@R 19 !", "#upper:80/00", "@R 19 !"}));
}

TEST(ToolProgram, ANameCarryingACommandNeverReachesTheLine)
{
    RuntimeFolder folder;
    MatrixSimulator simulator;
    ASSERT_TRUE(simulator.Start());
    // The single quotes keep the name one argument through the shell, with the command start in
    // the middle of it rather than at its front.
    const ProgramResult result = RunProgram("--port " + simulator.PortName() + " name 'Room @T 51'");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "hdmi-matrix: name must not hold \"@T\", which starts a command on the device\n"
                          "Try 'hdmi-matrix --help'.\n");
    // A request that follows is the first thing the device hears.
    EXPECT_EQ(RunProgram("--port " + simulator.PortName() + " name").status, 0);
    // The log is checked after a run that works, so a lone read proves both that the line was up
    // and that the rejected name put nothing on it.
    EXPECT_EQ(simulator.CommandLog(), (std::vector<std::string>{"@R 19 !"}));
}

}  // namespace
