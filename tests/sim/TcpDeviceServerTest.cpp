// The simulator served on TCP, as through a serial device server in raw mode:
// the same device and bytes as on its serial port, one client at a time, and
// a reset when the serial side goes.
#include "TcpDeviceServer.h"

#include "MatrixSimulator.h"
#include "SimTestSupport.h"
#include "TcpClientEnd.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// POSIX leaves this declaration to the program. The spawn in the last test passes it on, so the
// child gets the same environment.
extern char** environ;

namespace {

using namespace simtest;

class TcpDeviceServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The simulator goes first, as the server serves its port. Port 0 lets the system choose a
        // free TCP port, which Port() then tells. A failed assertion here skips the test body.
        ASSERT_TRUE(simulator.Start());
        std::string error;
        ASSERT_TRUE(server.Start(0, &error)) << error;
        ASSERT_NE(server.Port(), 0);
    }

    // Waits until the server holds the serial port for a client.
    bool WaitForClient()
    {
        // A client's connect succeeds as soon as the kernel has queued the connection, before the
        // server has accepted it. Tests that depend on the server holding the port therefore poll
        // for it.
        const auto deadline = Clock::now() + 3s;
        while (!server.HasClient() && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return server.HasClient();
    }

    RuntimeFolder folder;
    MatrixSimulator simulator;
    // Keeps a reference to the simulator, so it is declared after it and destroyed before it.
    TcpDeviceServer server{simulator};
};

TEST_F(TcpDeviceServerTest, CarriesCommandsAndRepliesUnchanged)
{
    TcpClientEnd client(server.Port());
    ASSERT_TRUE(client.IsOpen());
    // No wait for the server is needed: the bytes stay in the socket until it reads them.
    ASSERT_TRUE(client.Write("#upper:80/00"));
    const Bytes expected = ExpectedStatusReply("#upper:80/00", MatrixState::FactoryDefaults());
    EXPECT_EQ(client.Read(expected.size()), expected);
    ASSERT_TRUE(client.Write("@T 11 02 !"));
    // 18 bytes: a line break (2), the echoed command (10), a line break (2), OK (2) and a line
    // break (2).
    EXPECT_EQ(AsText(client.Read(18)), "\r\n@T 11 02 !\r\nOK\r\n");
    // The log shows that the commands reached the device whole and in order, with nothing added.
    EXPECT_EQ(simulator.CommandLog(), (std::vector<std::string>{"#upper:80/00", "@T 11 02 !"}));
    EXPECT_EQ(simulator.State().routing[4], 2);
}

TEST_F(TcpDeviceServerTest, FrontPanelChangesReachTheClient)
{
    TcpClientEnd client(server.Port());
    // Needed here, because the report is sent unasked at the moment of the change; a client not
    // yet attached could miss it.
    ASSERT_TRUE(WaitForClient());
    simulator.FrontPanel([](MatrixState& s) { s.routing[2] = 4; });
    MatrixState expected = MatrixState::FactoryDefaults();
    expected.routing[2] = 4;
    const Bytes report = Join({Text("\r\n"), Marker(), RoutingFrameOf(expected), Text("\r\n")});
    EXPECT_EQ(client.Read(report.size()), report);
}

TEST_F(TcpDeviceServerTest, TurnsASecondClientAway)
{
    TcpClientEnd first(server.Port());
    ASSERT_TRUE(WaitForClient());
    TcpClientEnd second(server.Port());
    // The second client does connect at first; being turned away shows as the end of its
    // connection.
    EXPECT_TRUE(second.WaitForEnd());
    // The first client must still be served after the other was refused.
    ASSERT_TRUE(first.Write("@R 19 !"));
    EXPECT_EQ(AsText(first.ReadUntil("8x8\n")), "\r\n@R 19 !\r\n#Type: HDMI Matrix 8x8\n");
}

TEST_F(TcpDeviceServerTest, AClosedClientLetsGoOfThePortForTheNext)
{
    {
        TcpClientEnd client(server.Port());
        ASSERT_TRUE(WaitForClient());
    }
    // The server notices the closed connection in its own time, so this is polled too.
    const auto deadline = Clock::now() + 3s;
    while (server.HasClient() && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(server.HasClient());
    // Held exclusively while a client had it; free again now.
    PanelEnd panel(simulator.LinkPath());
    EXPECT_TRUE(panel.IsOpen()) << std::strerror(errno);
    // Given back before the next client comes, for which the server needs the port to itself.
    panel.Close();
    TcpClientEnd next(server.Port());
    ASSERT_TRUE(next.Write("#upper:80/200"));
    const Bytes expected = ExpectedStatusReply("#upper:80/200", MatrixState::FactoryDefaults());
    EXPECT_EQ(next.Read(expected.size()), expected);
}

TEST_F(TcpDeviceServerTest, APulledPortResetsTheClientUntilItIsBack)
{
    TcpClientEnd client(server.Port());
    ASSERT_TRUE(WaitForClient());
    simulator.Stop();
    EXPECT_TRUE(client.WaitForEnd());
    // A reset arrives as ECONNRESET, while an orderly close would read as a plain end of data.
    EXPECT_TRUE(client.WasReset());

    // The server goes on listening without a serial port, but resets whoever connects.
    TcpClientEnd whileGone(server.Port());
    EXPECT_TRUE(whileGone.WaitForEnd());
    EXPECT_TRUE(whileGone.WasReset());

    // Only the simulator is started again; the same server must find its port anew.
    ASSERT_TRUE(simulator.Start());
    TcpClientEnd afterwards(server.Port());
    ASSERT_TRUE(afterwards.Write("#upper:80/200"));
    const Bytes expected = ExpectedStatusReply("#upper:80/200", MatrixState::FactoryDefaults());
    EXPECT_EQ(afterwards.Read(expected.size()), expected);
}

TEST_F(TcpDeviceServerTest, StoppingTheServerResetsItsClient)
{
    TcpClientEnd client(server.Port());
    ASSERT_TRUE(WaitForClient());
    server.Stop();
    EXPECT_TRUE(client.WaitForEnd());
    EXPECT_TRUE(client.WasReset());
}

TEST(SimulatorProgramTcp, AnnouncesItsTcpPortAndServesTheDevice)
{
    RuntimeFolder folder;
    int out[2];
    // Both ends close on exec; the copy made on the child's standard output does not, so it is the
    // only one the child keeps.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    char* argv[] = {const_cast<char*>(SIM_PROGRAM), const_cast<char*>("--tcp"), const_cast<char*>("0"), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, SIM_PROGRAM, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The stream takes over the descriptor, and fclose closes it. With the parent's write end
    // closed, fgets returns null instead of blocking should the child die early.
    FILE* program = ::fdopen(out[0], "r");
    char line[256] = {};
    // The serial port's line, then the TCP port's.
    const bool both = std::fgets(line, sizeof line, program) != nullptr && std::fgets(line, sizeof line, program) != nullptr;
    // The second fgets overwrote the first line, so this is the TCP port's.
    const std::string announced = both ? line : "";
    if (!announced.starts_with("tcp://"))
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(announced.starts_with("tcp://127.0.0.1:")) << announced;
    const auto port = static_cast<std::uint16_t>(std::stoi(announced.substr(16)));
    {
        TcpClientEnd client(port);
        ASSERT_TRUE(client.Write("#upper:80/300"));
        const Bytes expected = ExpectedStatusReply("#upper:80/300", MatrixState::FactoryDefaults());
        EXPECT_EQ(client.Read(expected.size()), expected);
    }
    ::kill(pid, SIGTERM);
    int status = -1;
    // A signal can interrupt the wait, which is then simply repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::fclose(program);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
