// The program hdmi-matrix-hub: a configuration that does not parse stops it
// with the place at fault and the file untouched, the token, usage errors,
// and a simulator program killed and started again under a running hub.
#include "EventStreamTestClient.h"
#include "HttpTestClient.h"
#include "ProgramRun.h"
#include "RuntimeFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// Runs the built hub and simulator as child processes and judges them from outside: by exit
// status, printed text, the files they leave, and their answers over HTTP and the event stream.
// The fixture holds the configuration path, and the tests hand it to each hub they start. A hub
// that should refuse to start is awaited to its exit. A hub that should serve is read until its
// log names the port, because it is told to listen on port 0 and the number is known only then.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A program with its standard output and error read into one text, and its
// exit code from Wait.
class Program : public ProgramRun {
public:
    explicit Program(std::vector<std::string> args) : ProgramRun(std::move(args), Errors::WithOutput, Input::Null) {}
    int Wait(std::chrono::milliseconds timeout = 5000ms) { return ExitCode(timeout); }
};

class HubProgramTest : public ::testing::Test {
protected:
    // The folder has to exist before a test writes, since an ofstream creates a file but no
    // directories. hub.json itself is not made here, so a test that skips WriteConfig starts its
    // program without a configuration file.
    HubProgramTest() : config_(folder.Root() / "config" / "hub.json") { fs::create_directories(config_.parent_path()); }

    std::string Config() const { return config_.string(); }
    // The stream is a temporary that closes at the end of the statement, so the text is written
    // out before a program started on the next line reads it.
    void WriteConfig(const std::string& text) const { std::ofstream(config_) << text; }
    std::string ReadConfig() const
    {
        // A file that cannot be opened reads as an empty string, so comparing with the text
        // written also catches a deleted file.
        std::ifstream file(config_);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // Must stay declared before config_: members are built in declaration order, and the
    // constructor derives config_ from folder.Root().
    RuntimeFolder folder;
    fs::path config_;
};

TEST_F(HubProgramTest, AConfigThatDoesNotParseStopsItAndIsLeftAlone)
{
    const struct {
        const char* title;
        std::string text;
        std::string message;
    } cases[] = {
        {"a trailing comma", "{\n  \"labels\": {\n    \"inputs\": [\"a\",]\n  }\n}\n", ":3:20: does not parse as JSON: "},
        {"cut short", "{\"presets\": {", ":1:14: does not parse as JSON: "},
        {"a wrong field", R"({"presets": {"x": {"routing": [9,1,1,1,1,1,1,1]}}})",
         ": presets.x.routing[0] must be a whole number from 1 to 8"},
        {"an unknown field", R"({"labels": {}, "colour": 1})", ": colour is not a known field"},
        {"a number too large", "{\"labels\": {\"inputs\": [1e400]}}", ":1:28: does not parse as JSON: number overflow parsing '1e400'"},
        {"a number of 5,000 digits", "{\"presets\": {\"x\": {\"routing\": [" + std::string(5000, '9') + "]}}}",
         ":1:5031: does not parse as JSON: number overflow parsing '999"},
        {"nested too deeply", std::string(40, '[') + std::string(40, ']'), ": is nested more than 32 levels deep"},
    };
    for (const auto& c : cases) {
        WriteConfig(c.text);
        Program hub({HUB_PROGRAM, "--config", Config(), "--port", "ttyNONE", "--listen", "127.0.0.1:0"});
        // The same status, 78, is expected of a second hub on a configuration already in use.
        EXPECT_EQ(hub.Wait(), 78) << c.title << ": " << hub.Seen();
        EXPECT_NE(hub.Seen().find("hdmi-matrix-hub: config: " + Config() + c.message), std::string::npos)
            << c.title << ": " << hub.Seen();
        EXPECT_NE(hub.Seen().find("the hub stops and leaves the file as it is"), std::string::npos) << hub.Seen();
        // Compares byte for byte, so even a reformatted copy of the same content would fail.
        EXPECT_EQ(ReadConfig(), c.text) << c.title;
    }
}

TEST_F(HubProgramTest, ShowTokenMakesItOnceWithMode0600)
{
    // Neither a configuration file nor --port is given: showing the token needs neither.
    Program first({HUB_PROGRAM, "--show-token", "--config", Config()});
    ASSERT_EQ(first.Wait(), 0) << first.Seen();
    const std::string token = first.Seen();
    // That is 64 hexadecimal digits and one closing character. The next check finds the first
    // character outside the hexadecimal set at index 64, so nothing else was printed, not even on
    // standard error.
    EXPECT_EQ(token.size(), 65u) << token;
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), 64u);
    const fs::path file = config_.parent_path() / "hub.token";
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    Program second({HUB_PROGRAM, "--show-token", "--config", Config()});
    ASSERT_EQ(second.Wait(), 0);
    EXPECT_EQ(second.Seen(), token);
    // Turns 0600 into 0640. One read bit for the group is enough to make the program end with
    // status 1.
    fs::permissions(file, fs::perms::group_read, fs::perm_options::add);
    Program open({HUB_PROGRAM, "--show-token", "--config", Config()});
    EXPECT_EQ(open.Wait(), 1);
    EXPECT_NE(open.Seen().find("must be a file of this user with mode 0600"), std::string::npos) << open.Seen();
}

TEST_F(HubProgramTest, UsageProblemsStopItWithStatus2)
{
    // Each message is searched for as a part of the output, so an entry may hold just the start of
    // one. --share-count takes 1 to 4 and is tried with the values on either side, 0 and 5.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "name the matrix's port with --port NAME or --port tcp://HOST:PORT (or HDMI_MATRIX_PORT)"},
        {{"--port", "tcp://host:99999"}, "'--port' takes tcp://HOST:PORT with PORT 1 to 65535, not 'tcp://host:99999'"},
        {{"--port", "ttyS0", "--baud", "12345"}, "unsupported baud rate '12345'"},
        {{"--port", "ttyS0", "--listen", "localhost:8787"}, "'--listen' takes ADDRESS:PORT"},
        {{"--port", "ttyS0", "--listen", "127.0.0.1:08787"}, "'--listen' takes ADDRESS:PORT"},
        {{"--port", "ttyS0", "--colour"}, "--colour"},
        {{"--port", "ttyS0", "--share-count", "0"}, "'--share-count' takes 1 to 4 ports, not '0'"},
        {{"--port", "ttyS0", "--share-count", "5"}, "'--share-count' takes 1 to 4 ports, not '5'"},
        {{"--port", "ttyS0", "--share-count", "two"}, "'--share-count' takes 1 to 4 ports, not 'two'"},
        {{"--port", "ttyS0", "--share-count", "2", "--share", "ttyMINE"},
         "'--share NAME' names a single port; with '--share-count' the ports are the first free ttyHUBn"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {HUB_PROGRAM, "--config", Config()};
        // The case's own arguments follow the common ones. The variable is cleared before the
        // start because the first case names no port at all, and an HDMI_MATRIX_PORT left in the
        // test's environment would supply one.
        args.insert(args.end(), c.args.begin(), c.args.end());
        ::unsetenv("HDMI_MATRIX_PORT");
        Program hub(args);
        EXPECT_EQ(hub.Wait(), 2) << hub.Seen();
        EXPECT_NE(hub.Seen().find(c.message), std::string::npos) << hub.Seen();
        EXPECT_NE(hub.Seen().find("Try 'hdmi-matrix-hub --help'."), std::string::npos) << hub.Seen();
    }
}

// The port the hub's log says it listens on.
unsigned short ListeningPort(Program& hub)
{
    const std::string marker = "listening on http://127.0.0.1:";
    const std::string seen = hub.ReadUntil(marker);
    const std::size_t at = seen.find(marker);
    if (at == std::string::npos)
        return 0;
    // The first read can end right after the marker, with digits still to come, so this one goes
    // on to the text behind the number. stoi then stops at the first character that is no digit:
    // "40123 (loopback only)" gives 40123.
    hub.ReadUntil(" (loopback only)");
    return static_cast<unsigned short>(std::stoi(hub.Seen().substr(at + marker.size())));
}

// A second hub on the same configuration stops before it reads the file or
// clears what looks like a leftover of a write: the first one's writes go on.
TEST_F(HubProgramTest, ASecondHubOnTheSameConfigStopsAndLeavesTheFirstAlone)
{
    Program first({HUB_PROGRAM, "--config", Config(), "--port", "ttyNONE", "--listen", "127.0.0.1:0"});
    // Waiting for the port also makes sure that the first hub is up before the second starts;
    // otherwise either of them could be the one to stop.
    const HttpTestClient client(ListeningPort(first));
    const fs::path pending = config_.parent_path() / "hub.json.a1B2c3";  // as a write in progress names its file
    std::ofstream(pending) << "{}";
    Program second({HUB_PROGRAM, "--config", Config(), "--port", "ttyNONE", "--listen", "127.0.0.1:0"});
    EXPECT_EQ(second.Wait(), 78) << second.Seen();
    EXPECT_NE(second.Seen().find("hdmi-matrix-hub: config: another hub is running on " + Config() + " (it holds "
                                 + Config() + ".lock); this hub stops"),
              std::string::npos)
        << second.Seen();
    EXPECT_TRUE(fs::exists(pending));
    EXPECT_EQ(client.Request("PUT", "/api/presets/a", R"({"routing":[1,2,3,4,5,6,7,8]})").status, 201);
    // Once the first has stopped, the next one starts.
    first.Kill(SIGTERM);
    Program third({HUB_PROGRAM, "--config", Config(), "--port", "ttyNONE", "--listen", "127.0.0.1:0"});
    EXPECT_NE(ListeningPort(third), 0) << third.Seen();
    third.Kill(SIGTERM);
}

TEST_F(HubProgramTest, ASimulatorKilledAndStartedAgainIsFoundAgain)
{
    for (const bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "TCP" : "pseudo-terminal");
        auto simulator = std::make_unique<Program>(std::vector<std::string>{SIM_PROGRAM, "--name", "ttyHUBK", "--tcp", "0"});
        const std::string announced = simulator->ReadUntil("tcp://127.0.0.1:");
        const std::string tcpPort = simulator->ReadUntil("\n", 2000ms).substr(announced.find("tcp://127.0.0.1:") + 16);
        const std::string port = tcp ? "tcp://127.0.0.1:" + tcpPort.substr(0, tcpPort.find('\n')) : "ttyHUBK";
        Program hub({HUB_PROGRAM, "--config", Config(), "--port", port, "--listen", "127.0.0.1:0"});
        const unsigned short httpPort = ListeningPort(hub);
        const HttpTestClient client(httpPort);
        // Heard on the event stream: the whole state first, then each change of the link.
        const auto connected = [&](bool wanted, std::chrono::milliseconds timeout) {
            // Each call opens a new stream, whose first message is the whole state. A change made
            // before the call is therefore seen at once and cannot slip by between two calls.
            // Messages without a link part are passed over.
            const auto deadline = Clock::now() + timeout;
            EventStreamTestClient events(httpPort, {"hdmi-matrix"});
            while (Clock::now() < deadline) {
                // Rounding up keeps a remainder of less than a millisecond from becoming a timeout
                // of 0.
                const auto message = events.Next(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
                if (!message)
                    return false;
                if (message->contains("link") && (*message)["link"]["connected"] == wanted)
                    return true;
            }
            return false;
        };
        ASSERT_TRUE(connected(true, 5000ms)) << hub.Seen();
        // SIGKILL cannot be caught, so the simulator gets no chance to close or tidy anything.
        simulator->Kill(SIGKILL);
        ASSERT_TRUE(connected(false, 5000ms)) << hub.Seen();
        EXPECT_EQ(client.Post("/api/route", R"({"output": 1, "input": 2})").status, 503);
        // The restart asks for the port number of the first run, not 0, because the hub knows only
        // the address it was started with.
        simulator = std::make_unique<Program>(
            std::vector<std::string>{SIM_PROGRAM, "--name", "ttyHUBK", "--tcp", tcpPort.substr(0, tcpPort.find('\n'))});
        simulator->ReadUntil("tcp://");
        // The clock starts once the simulator has announced its address, so the figure leaves out
        // the simulator's own start. It is printed for information; the limit that counts is the
        // timeout of the next check.
        const auto back = Clock::now();
        EXPECT_TRUE(connected(true, 5000ms)) << hub.Seen();
        std::cout << "[ figure   ] back " << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - back).count()
                  << " ms after the simulator program started again\n";
        EXPECT_EQ(client.Post("/api/route", R"({"output": 1, "input": 2})").status, 200);
        hub.Kill(SIGTERM);
    }
}

}  // namespace
