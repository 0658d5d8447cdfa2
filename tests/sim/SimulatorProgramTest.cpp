// The program hdmi-matrix-sim as the panel's "make run" starts it.

#include "MatrixSimulator.h"
#include "SimTestSupport.h"
#include "VirtualPortDirectory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace simtest;
namespace fs = std::filesystem;

// A running hdmi-matrix-sim with pipes on its standard input and output.
class Program {
public:
    explicit Program(std::vector<std::string> args)
    {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        args.insert(args.begin(), SIM_PROGRAM);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, SIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        input_ = in[1];
        output_ = out[0];
        errors_ = err[0];
    }
    ~Program()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        CloseInput();
        if (output_ >= 0)
            ::close(output_);
        if (errors_ >= 0)
            ::close(errors_);
    }

    void Send(const std::string& text) { ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size())); }
    void CloseInput()
    {
        if (input_ >= 0)
            ::close(input_);
        input_ = -1;
    }

    // Output until it holds the text (or the time is up).
    std::string ReadUntil(const std::string& text, Ms timeout = 5000ms)
    {
        const auto deadline = Clock::now() + timeout;
        while (seen_.find(text) == std::string::npos && Clock::now() < deadline) {
            pollfd fd{output_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
            if (::poll(&fd, 1, static_cast<int>(std::max<long>(left, 0))) <= 0)
                continue;
            char buffer[1024];
            const ssize_t count = ::read(output_, buffer, sizeof buffer);
            if (count <= 0)
                break;
            seen_.append(buffer, static_cast<std::size_t>(count));
        }
        return seen_;
    }

    // The first line: port name and terminal path.
    std::pair<std::string, std::string> Announcement()
    {
        const std::string out = ReadUntil("\n");
        const std::size_t blank = out.find(' '), end = out.find('\n');
        if (blank == std::string::npos || end == std::string::npos || blank > end)
            return {};
        return {out.substr(0, blank), out.substr(blank + 1, end - blank - 1)};
    }

    // All it wrote to its standard error, once it has ended.
    std::string ErrorOutput()
    {
        std::string text;
        char buffer[1024];
        for (ssize_t count; (count = ::read(errors_, buffer, sizeof buffer)) != 0;) {
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                break;
            text.append(buffer, static_cast<std::size_t>(count));
        }
        return text;
    }

    void Signal(int signal) { ::kill(pid_, signal); }

    // The exit status as waitpid gives it.
    int Wait()
    {
        int status = -1;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

    // The exit status, once it has ended by itself within the time; killed
    // (and so failing any exit-status check) when it has not.
    int WaitForExit(Ms timeout)
    {
        for (const auto until = Clock::now() + timeout; Clock::now() < until;) {
            int status = -1;
            const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
            if (ended == pid_) {
                pid_ = -1;
                return status;
            }
            if (ended < 0 && errno != EINTR)
                break;
            std::this_thread::sleep_for(20ms);
        }
        Signal(SIGKILL);
        return Wait();
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int errors_ = -1;
    std::string seen_;
};

class ProgramTest : public ::testing::Test {
protected:
    RuntimeFolder folder;
};

TEST_F(ProgramTest, AnnouncesItsPortAndTakesFrontPanelCommands)
{
    Program program({"--name", "ttyPROG", "--baud", "9600"});
    const auto [name, terminal] = program.Announcement();
    ASSERT_EQ(name, "ttyPROG");
    EXPECT_TRUE(terminal.starts_with("/dev/pts/")) << terminal;
    EXPECT_EQ(VirtualPortDirectory::LivePorts(), std::vector<std::string>{"ttyPROG"});
    EXPECT_EQ(fs::read_symlink(VirtualPortDirectory::Path() + "/ttyPROG"), terminal);

    PanelEnd panel(VirtualPortDirectory::Resolve("ttyPROG"));
    ASSERT_TRUE(panel.IsOpen());
    program.Send("route 3 5\n");
    MatrixState expected = MatrixState::FactoryDefaults();
    expected.routing[2] = 4;
    const Bytes report = Join({Text("\r\n"), Marker(), RoutingFrameOf(expected), Text("\r\n")});
    EXPECT_EQ(panel.Read(report.size()), report);

    program.Send("state\n");
    EXPECT_NE(program.ReadUntil("3<-5").find("3<-5"), std::string::npos);
    program.Send("quit\n");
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
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link))) << "a killed program cannot clean up";
    // The port list skips it, even when another program has meanwhile got the
    // same terminal number: nobody holds the killed simulator's lock.
    EXPECT_TRUE(VirtualPortDirectory::LivePorts().empty()) << "the port list skips it";

    Program next({"--name", "ttyNEXT"});
    ASSERT_EQ(next.Announcement().first, "ttyNEXT");
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the next simulator removed it";
    EXPECT_EQ(VirtualPortDirectory::LivePorts(), std::vector<std::string>{"ttyNEXT"});
}

TEST_F(ProgramTest, RefusesBadArguments)
{
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string message;  // its first line on standard error
    } cases[] = {
        {{"--baud", "fast"}, 2, "hdmi-matrix-sim: not a baud rate: fast"},
        {{"--baud"}, 2, "usage: hdmi-matrix-sim [--name NAME] [--baud RATE] [--tcp PORT] [--fault NAME]..."},
        {{"--fault", "gremlins"}, 2, "hdmi-matrix-sim: unknown fault: gremlins"},
        {{"--tcp", "http"}, 2, "hdmi-matrix-sim: not a TCP port: http"},
        {{"--tcp", "65536"}, 2, "hdmi-matrix-sim: not a TCP port: 65536"},
        {{"--bogus"}, 2, "usage: hdmi-matrix-sim [--name NAME] [--baud RATE] [--tcp PORT] [--fault NAME]..."},
        {{"--name", "../../etc/x"}, 1, "hdmi-matrix-sim: not a usable port name: ../../etc/x"},
        {{"--name", "null"}, 1, "hdmi-matrix-sim: the port name null is taken: a program given it opens /dev/null, not this port"},
        {{"--name", "ptmx"}, 1, "hdmi-matrix-sim: the port name ptmx is taken: a program given it opens /dev/ptmx, not this port"},
    };
    for (const auto& c : cases) {
        Program program(c.args);
        const int status = program.WaitForExit(10s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode) << c.args.back() << " " << status;
        const std::string errors = program.ErrorOutput();
        EXPECT_EQ(errors.substr(0, errors.find('\n')), c.message) << c.args.back();
    }
    EXPECT_TRUE(VirtualPortDirectory::LivePorts().empty());
}

}  // namespace
