// The programs' own options, run as a user (or the manual pages' test of options)
// runs them: what they print, where, and their exit status.
#include "ProgramRun.h"
#include "RuntimeFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ProgramResult = ProgramRun::Result;

// Runs "environment program args" through the shell, with a private runtime
// folder, bounded in time so a program that opened its window instead of
// answering fails the test rather than hanging it.
ProgramResult RunProgram(const std::string& environment, const std::string& program, const std::string& args)
{
    const RuntimeFolder folder;
    return ProgramRun::ShellLine("env " + environment + " timeout 60 " + program + " " + args);
}

// The toolkit has a display to start on, but none that shows anything.
constexpr const char* kOffscreen = "QT_QPA_PLATFORM=offscreen";
// No display at all: a program that starts the toolkit here aborts.
constexpr const char* kNoDisplay = "-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb";
// No display and no platform named: the toolkit picks its default, which fails alike.
constexpr const char* kNoDisplayNoPlatform = "-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM";

TEST(ProgramOptions, VersionIsTheProjectsVersion)
{
    struct Case {
        const char* program;
        const char* args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {PANEL_PROGRAM, "--version", "MyQuil " PROJECT_VERSION "\n"},
        {PANEL_PROGRAM, "-v", "MyQuil " PROJECT_VERSION "\n"},
        {SIM_PROGRAM, "--version", "hdmi-matrix-sim " PROJECT_VERSION "\n"},
    };
    for (const Case& c : cases) {
        const ProgramResult result = RunProgram(kOffscreen, c.program, c.args);
        EXPECT_EQ(result.status, 0) << c.program << " " << c.args;
        EXPECT_EQ(result.out, c.out) << c.program << " " << c.args;
        EXPECT_EQ(result.err, "") << c.program << " " << c.args;
    }
}

TEST(ProgramOptions, PanelHelpNamesTheInstalledProgramAndItsOptions)
{
    for (const char* args : {"--help", "-h"}) {
        const ProgramResult result = RunProgram(kOffscreen, PANEL_PROGRAM, args);
        EXPECT_EQ(result.status, 0) << args;
        EXPECT_TRUE(result.out.starts_with("Usage: MyQuil [options]\nControl panel for the HDMI 2.0 8x8 Matrix"))
            << args << ": " << result.out;
        EXPECT_NE(result.out.find("\n  -h, --help     Display this help and exit.\n"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("\n  -v, --version  Display the version and exit.\n"), std::string::npos) << result.out;
        EXPECT_EQ(result.err, "") << args;
    }
}

// The manual pages' test runs the panel's --help, where there may be no display.
TEST(ProgramOptions, PanelAnswersHelpAndVersionWithoutADisplay)
{
    const ProgramResult help = RunProgram(kNoDisplay, PANEL_PROGRAM, "--help");
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_TRUE(help.out.starts_with("Usage: MyQuil [options]\n")) << help.out;
    const ProgramResult version = RunProgram(kNoDisplay, PANEL_PROGRAM, "--version");
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "MyQuil " PROJECT_VERSION "\n");
}

TEST(ProgramOptions, PanelRefusesUnknownOptionsWithoutOpeningItsWindow)
{
    struct Case {
        const char* args;
        const char* err;
    };
    const std::vector<Case> cases = {
        {"--bogus", "MyQuil: Unknown option 'bogus'.\nTry 'MyQuil --help'.\n"},
        {"--port ttyUSB0", "MyQuil: Unknown option 'port'.\nTry 'MyQuil --help'.\n"},
        {"-x --help", "MyQuil: Unknown option 'x'.\nTry 'MyQuil --help'.\n"},
        {"-platform offscreen --bogus -q", "MyQuil: Unknown options: bogus, q.\nTry 'MyQuil --help'.\n"},
        {"-style fusion --help=1", "MyQuil: Unexpected value after '--help'.\nTry 'MyQuil --help'.\n"},
    };
    // Told without a display too, where starting the toolkit would abort.
    for (const char* environment : {kOffscreen, kNoDisplay, kNoDisplayNoPlatform}) {
        for (const Case& c : cases) {
            const ProgramResult result = RunProgram(environment, PANEL_PROGRAM, c.args);
            EXPECT_EQ(result.status, 2) << environment << " " << c.args;
            EXPECT_EQ(result.out, "") << environment << " " << c.args;
            EXPECT_EQ(result.err, c.err) << environment << " " << c.args;
        }
    }
}

// The toolkit's own options are still the toolkit's: it takes them out before
// the panel looks at what is left.
TEST(ProgramOptions, PanelLeavesTheToolkitsOptionsToTheToolkit)
{
    const ProgramResult result = RunProgram(kNoDisplay, PANEL_PROGRAM, "-platform offscreen -style fusion --version");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "MyQuil " PROJECT_VERSION "\n");
}

}  // namespace
