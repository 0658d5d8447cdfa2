// The program hdmi-matrix-sim as the panel's "make run" starts it.

#include "MatrixSimulator.h"
#include "ProgramRun.h"
#include "SimTestSupport.h"
#include "VirtualPortDirectory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using namespace simtest;
namespace fs = std::filesystem;

// A running hdmi-matrix-sim with pipes on its standard input, output and error.
class Program : public ProgramRun {
public:
    // WithProgram is static because it runs before the base class is constructed.
    explicit Program(std::vector<std::string> args) : ProgramRun(WithProgram(std::move(args))) {}

    // A failed assertion here ends only this function: the calling test is marked as failed but
    // goes on.
    void Send(const std::string& text) { ASSERT_TRUE(ProgramRun::Send(text)); }

    // The first line: port name and terminal path.
    std::pair<std::string, std::string> Announcement()
    {
        // For "ttyPROG /dev/pts/3\n" blank is 7 and end is 18, so the terminal is the 10
        // characters from index 8. Without a blank before the line's end both strings stay empty,
        // and the caller's check of the name fails.
        const std::string out = ReadUntil("\n");
        const std::size_t blank = out.find(' '), end = out.find('\n');
        if (blank == std::string::npos || end == std::string::npos || blank > end)
            return {};
        return {out.substr(0, blank), out.substr(blank + 1, end - blank - 1)};
    }

private:
    static std::vector<std::string> WithProgram(std::vector<std::string> args)
    {
        // The program's path goes first, as argv[0]; the test's own arguments follow.
        args.insert(args.begin(), SIM_PROGRAM);
        return args;
    }
};

class ProgramTest : public ::testing::Test {
protected:
    // A fixture member outlives the test body, so the folder is still there while a Program
    // declared in the body is being destroyed.
    RuntimeFolder folder;
};

TEST_F(ProgramTest, AnnouncesItsPortAndTakesFrontPanelCommands)
{
    Program program({"--name", "ttyPROG", "--baud", "9600"});
    // Reading this line is also the wait for startup: the port list and the link are checked
    // straight after it.
    const auto [name, terminal] = program.Announcement();
    ASSERT_EQ(name, "ttyPROG");
    EXPECT_TRUE(terminal.starts_with("/dev/pts/")) << terminal;
    EXPECT_EQ(VirtualPortDirectory::LivePorts(), std::vector<std::string>{"ttyPROG"});
    EXPECT_EQ(fs::read_symlink(VirtualPortDirectory::Path() + "/ttyPROG"), terminal);

    // Opened before the route command goes in, so that the panel's end is there when the change is
    // reported.
    PanelEnd panel(VirtualPortDirectory::Resolve("ttyPROG"));
    ASSERT_TRUE(panel.IsOpen());
    program.Send("route 3 5\n");
    MatrixState expected = MatrixState::FactoryDefaults();
    expected.routing[2] = 4;
    const Bytes report = Join({Text("\r\n"), Marker(), RoutingFrameOf(expected), Text("\r\n")});
    EXPECT_EQ(panel.Read(report.size()), report);

    program.Send("state\n");
    // Searched again in what was returned, because ReadUntil may also come back without the text.
    EXPECT_NE(program.ReadUntil("3<-5").find("3<-5"), std::string::npos);
    program.Send("quit\n");
    // The entry is looked for only once the program has ended; any earlier, it could still be
    // there rightly.
    const int status = program.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(VirtualPortDirectory::LivePorts().empty());
    EXPECT_TRUE(fs::is_empty(VirtualPortDirectory::Path()));
}

TEST_F(ProgramTest, StopsCleanlyOnSignalsWithItsInputClosed)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        Program program({});
        ASSERT_EQ(program.Announcement().first, "ttySIM0");
        program.CloseInput();  // as "make run" starts it: it keeps running
        EXPECT_EQ(VirtualPortDirectory::LivePorts(), std::vector<std::string>{"ttySIM0"});
        program.Signal(signal);
        const int status = program.Wait();
        // WIFEXITED with status 0 means the program caught the signal and left by itself; the
        // signal's default action would show as WIFSIGNALED.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << strsignal(signal);
        EXPECT_TRUE(fs::is_empty(VirtualPortDirectory::Path())) << strsignal(signal);
    }
}

TEST_F(ProgramTest, AKilledSimulatorsEntryIsSkippedAndThenRemoved)
{
    const std::string link = VirtualPortDirectory::Path() + "/ttySIM0";
    {
        Program program({});
        ASSERT_EQ(program.Announcement().first, "ttySIM0");
        program.Signal(SIGKILL);
        const int status = program.Wait();
        // Death by SIGKILL cannot be caught, so no cleanup code ran and the link must still be
        // there.
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    // symlink_status looks at the link itself. Following it would report a link whose terminal is
    // gone as not existing.
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link))) << "a killed program cannot clean up";
    // The port list skips it, even when another program has meanwhile got the
    // same terminal number: nobody holds the killed simulator's lock.
    EXPECT_TRUE(VirtualPortDirectory::LivePorts().empty()) << "the port list skips it";

    // Another name than the dead entry's, so that ttySIM0 can vanish only by being removed, not by
    // being replaced.
    Program next({"--name", "ttyNEXT"});
    ASSERT_EQ(next.Announcement().first, "ttyNEXT");
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the next simulator removed it";
    EXPECT_EQ(VirtualPortDirectory::LivePorts(), std::vector<std::string>{"ttyNEXT"});
}

TEST_F(ProgramTest, RefusesBadArguments)
{
    // Exit code 2 stands for arguments that cannot be parsed, 1 for a well-formed port name that
    // is refused.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string message;  // its first line on standard error
    } cases[] = {
        {{"--baud", "fast"}, 2, "hdmi-matrix-sim: not a baud rate: fast"},
        {{"--baud"}, 2, "Usage: hdmi-matrix-sim [--name NAME] [--baud RATE] [--tcp PORT] [--fault NAME]..."},
        {{"--fault", "gremlins"}, 2, "hdmi-matrix-sim: unknown fault: gremlins"},
        {{"--tcp", "http"}, 2, "hdmi-matrix-sim: not a TCP port: http"},
        {{"--tcp", "65536"}, 2, "hdmi-matrix-sim: not a TCP port: 65536"},
        {{"--bogus"}, 2, "Usage: hdmi-matrix-sim [--name NAME] [--baud RATE] [--tcp PORT] [--fault NAME]..."},
        {{"--name", "../../etc/x"}, 1, "hdmi-matrix-sim: not a usable port name: ../../etc/x"},
        {{"--name", "null"}, 1, "hdmi-matrix-sim: the port name null is taken: a program given it opens /dev/null, not this port"},
        {{"--name", "ptmx"}, 1, "hdmi-matrix-sim: the port name ptmx is taken: a program given it opens /dev/ptmx, not this port"},
    };
    for (const auto& c : cases) {
        Program program(c.args);
        // Waits with a limit, since a program that accepted the arguments would go on running.
        const int status = program.WaitForExit(10s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode) << c.args.back() << " " << status;
        const std::string errors = program.ErrorOutput();
        // Usage text may run on over more lines; if there is no line break, find gives npos and
        // substr takes the whole text.
        EXPECT_EQ(errors.substr(0, errors.find('\n')), c.message) << c.args.back();
    }
    EXPECT_TRUE(VirtualPortDirectory::LivePorts().empty());
}

}  // namespace
