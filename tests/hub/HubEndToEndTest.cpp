// The hub against the simulator, over a pseudo-terminal and over TCP (the
// simulator's device-server side): the state after connecting, front-panel
// changes reaching the API, the exact commands each request puts on the line,
// presets in the fewest commands, and the line going and coming back.
#include "CommandSet.h"
#include "DeviceRequests.h"
#include "HubLog.h"
#include "PosixSerialDevice.h"
#include "SimTestSupport.h"
#include "VirtualPortDirectory.h"
#include "HubRunner.h"
#include "MatrixSimulator.h"
#include "RuntimeFolder.h"
#include "SerialMatrixLink.h"
#include "StatusReport.h"
#include "TcpDeviceServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <latch>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

enum class Transport { Pty, Tcp };

class HubEndToEndTest : public ::testing::TestWithParam<Transport> {
protected:
    HubEndToEndTest()
    {
        HubLog::SetSink([this](const std::string& line) {
            std::lock_guard hold(logLock);
            log.push_back(line);
        });
        HubRunner::ClearConfig();
    }
    ~HubEndToEndTest() override
    {
        runner.reset();
        if (HasFailure()) {
            std::lock_guard hold(logLock);
            for (const std::string& line : log)
                std::cout << "[ hub log  ] " << line << '\n';
        }
        tcp.Stop();
        simulator.Stop();
        HubLog::SetSink(nullptr);
        HubRunner::ClearConfig();
    }

    void StartDevice()
    {
        ASSERT_TRUE(simulator.Start("ttyHUBTEST"));
        if (GetParam() == Transport::Tcp && !tcp.IsRunning()) {
            std::string error;
            ASSERT_TRUE(tcp.Start(0, &error)) << error;
        }
    }
    std::string Port() const
    {
        return GetParam() == Transport::Pty ? "ttyHUBTEST" : "tcp://127.0.0.1:" + std::to_string(tcp.Port());
    }
    void StartHub(SerialMatrixLink::Timing timing = {}, bool shareSystem = false, unsigned shareCount = 1)
    {
        HubOptions options;
        options.port = Port();
        options.shareSystem = shareSystem;
        options.shareCount = shareCount;
        runner = std::make_unique<HubRunner>(options, std::make_unique<SerialMatrixLink>(options.port, 115200, timing));
        ASSERT_EQ(runner->StartStatus(), MatrixHub::kExitOk);
    }
    // Waits until the state satisfies the test, on the hub's change events; the last state seen.
    json WaitForState(const std::function<bool(const json&)>& holds, std::chrono::milliseconds timeout = 5000ms)
    {
        return runner->WaitForState(holds, timeout);
    }
    static bool Connected(const json& state) { return state["link"]["connected"] == true; }
    static bool Offline(const json& state) { return state["link"]["connected"] == false; }
    Strings LogOf(std::size_t count)
    {
        EXPECT_TRUE(simulator.WaitForCommands(count, 5s)) << ::testing::PrintToString(simulator.CommandLog());
        return simulator.CommandLog();
    }
    // The status object for a simulator state, as hdmi-matrix prints it.
    // power: what the hub can know of it (unknown until a power command or a standby refusal).
    static json StatusOf(const MatrixState& s, PowerState power = PowerState::Unknown)
    {
        DeviceSnapshot snapshot;
        snapshot.routing = s.routing;
        snapshot.edid = s.edid;
        snapshot.net = s.net;
        snapshot.name.Assign(s.name);
        return json::parse(StatusReport::Json(snapshot, power));
    }
    static json StatusPart(json state)
    {
        for (const char* key : {"labels", "presets", "locks", "link", "lastError"})
            state.erase(key);
        return state;
    }

    RuntimeFolder folder;
    MatrixSimulator simulator;
    TcpDeviceServer tcp{simulator};
    std::unique_ptr<HubRunner> runner;
    std::mutex logLock;
    Strings log;
};

TEST_P(HubEndToEndTest, ReadsTheWholeStateAndTheNameOnConnecting)
{
    StartDevice();
    MatrixState state = MatrixState::FactoryDefaults();
    state.routing[6] = 1;
    state.name = "Rack 3";
    simulator.SetState(state);
    StartHub();
    const json seen = WaitForState(Connected);
    ASSERT_TRUE(Connected(seen)) << seen;
    EXPECT_EQ(StatusPart(seen), StatusOf(state));
    EXPECT_EQ(seen["link"]["port"], Port());
    EXPECT_EQ(simulator.CommandLog(), (Strings{"#upper:80/00", "@R 19 !"}));
}

TEST_P(HubEndToEndTest, AFrontPanelChangeReachesTheState)
{
    StartDevice();
    StartHub();
    ASSERT_TRUE(Connected(WaitForState(Connected)));
    simulator.FrontPanel([](MatrixState& s) {
        s.routing[2] = 4;
        s.name = "Front";
    });
    const json seen = WaitForState([](const json& s) { return s["routing"][2]["input"] == 5 && s["name"] == "Front"; });
    EXPECT_EQ(StatusPart(seen), StatusOf(simulator.State()));
}

struct LineCase {
    const char* target;
    const char* body;
    Strings onTheLine;  // the command and the read-back that follows it
};

TEST_P(HubEndToEndTest, EachRequestPutsItsExactBytesOnTheLine)
{
    StartDevice();
    StartHub();
    ASSERT_TRUE(Connected(WaitForState(Connected)));
    const LineCase cases[] = {
        {"/api/route", R"({"output": 5, "input": 3})", {"@T 11 02 !", "#upper:80/200"}},
        {"/api/route?verify=1", R"({"output": "all", "input": 6})", {"@T 04 05 !", "#upper:80/200"}},
        {"/api/edid", R"({"input": 5, "mode": "4K2K@30", "options": ["HDR", "5.1CH"]})", {"@T 15 01 84 !", "#upper:80/300"}},
        {"/api/net", R"({"ip": "10.1.2.3", "mask": "255.255.0.0", "gateway": "10.1.0.1", "dhcp": false})",
         {"@T ip=10.1.2.3 mask=255.255.0.0 gw=10.1.0.1 dhcp=0 !", "#upper:80/100"}},
        {"/api/name?verify=1", R"({"name": "会议室 2"})", {"@T 19 type=\xBB\xE1\xD2\xE9\xCA\xD2 2 !", "@R 19 !"}},
        {"/api/power", R"({"power": "off"})", {"@T 0F 00 !"}},
        {"/api/power", R"({"power": "on"})", {"@T 0F 01 !"}},
        {"/api/send", R"({"command": "@R 19 !"})", {"@R 19 !"}},
        {"/api/defaults", "", {"@T 51 !", "#upper:80/200", "#upper:80/300", "#upper:80/100", "@R 19 !"}},
    };
    for (const LineCase& c : cases) {
        simulator.ClearCommandLog();
        const HttpReply reply = runner->Client().Post(c.target, c.body);
        EXPECT_EQ(reply.status, 200) << c.target << ": " << reply.body;
        EXPECT_EQ(LogOf(c.onTheLine.size()), c.onTheLine) << c.target;
    }
    // What the device took shows in the state once its read-back is in.
    simulator.ClearCommandLog();
    ASSERT_EQ(runner->Client().Post("/api/route", R"({"output": 2, "input": 8})").status, 200);
    const json seen = WaitForState([](const json& s) { return s["routing"][1]["input"] == 8; });
    // The hub knows the power from the confirmed "power on".
    EXPECT_EQ(StatusPart(seen), StatusOf(simulator.State(), PowerState::On));
}

TEST_P(HubEndToEndTest, APresetIsRecalledWithTheFewestCommands)
{
    StartDevice();
    StartHub();
    ASSERT_TRUE(Connected(WaitForState(Connected)));
    auto client = runner->Client();
    ASSERT_EQ(client.Request("PUT", "/api/presets/stage", R"({"routing": [4,4,4,4,4,4,2,null],
        "edid": [{"mode": 1, "options": ["HDR"]}, {"mode": 2, "options": ["2.0CH"]}, null, null, null, null, null, null]})")
                  .status,
              201);
    simulator.ClearCommandLog();
    const HttpReply reply = client.Post("/api/presets/stage/recall?verify=1");
    EXPECT_EQ(reply.status, 200) << reply.body;
    // From the factory's 1..8: all to 4, output 7 to 2, output 8 back to 8; input 1's EDID only.
    EXPECT_EQ(LogOf(6), (Strings{"@T 04 03 !", "@T 13 01 !", "@T 14 07 !", "@T 05 01 80 !", "#upper:80/200", "#upper:80/300"}));
    const MatrixState state = simulator.State();
    EXPECT_EQ(state.routing, (RoutingTable{3, 3, 3, 3, 3, 3, 1, 7}));
    // Recalled again, there is nothing to send.
    simulator.ClearCommandLog();
    EXPECT_EQ(client.Post("/api/presets/stage/recall").Json()["sent"], json::array());
}

TEST_P(HubEndToEndTest, VerifyFindsADeviceThatIgnoredTheCommand)
{
    StartDevice();
    StartHub();
    ASSERT_TRUE(Connected(WaitForState(Connected)));
    SimulatorFaults faults;
    faults.ignoreSets = true;
    simulator.SetFaults(faults);
    const HttpReply reply = runner->Client().Post("/api/route?verify=1", R"({"output": 1, "input": 4})");
    EXPECT_EQ(reply.status, 409) << reply.body;
    EXPECT_EQ(reply.Json()["error"], "the device did not take it: output 1 shows input 1");
}

TEST_P(HubEndToEndTest, APulledPortIsReportedAndTheStateComesBackWhenItReturns)
{
    StartDevice();
    StartHub();
    auto client = runner->Client();
    ASSERT_TRUE(Connected(WaitForState(Connected)));
    ASSERT_EQ(client.Request("PUT", "/api/labels", R"({"outputs": ["Hall","","","","","","","Bar"]})").status, 200);

    simulator.Stop();  // the simulator's hangup
    json seen = WaitForState(Offline);
    ASSERT_TRUE(Offline(seen)) << seen;
    EXPECT_NE(seen["lastError"], nullptr);
    const auto asked = Clock::now();
    EXPECT_EQ(client.Post("/api/route", R"({"output": 1, "input": 2})").status, 503);
    EXPECT_LT(Clock::now() - asked, 1s);

    // Changed while away, so only a fresh read shows it.
    MatrixState changed = simulator.State();
    changed.routing = {7, 6, 5, 4, 3, 2, 1, 0};
    simulator.SetState(changed);
    simulator.ClearCommandLog();
    const auto back = Clock::now();
    StartDevice();  // plug
    seen = WaitForState(Connected);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - back);
    ASSERT_TRUE(Connected(seen)) << seen;
    EXPECT_LT(took, 2000ms) << "the whole state came back " << took.count() << " ms after the port";
    std::cout << "[ figure   ] back with the whole state " << took.count() << " ms after the port returned\n";
    EXPECT_EQ(StatusPart(seen), StatusOf(changed));
    EXPECT_EQ(seen["labels"]["outputs"][7], "Bar");
    EXPECT_EQ(client.Post("/api/route", R"({"output": 1, "input": 2})").status, 200);
}

TEST_P(HubEndToEndTest, ASilentDeviceIsReportedAndFoundAgain)
{
    StartDevice();
    SerialMatrixLink::Timing timing;
    timing.keepAlive = 300ms;
    timing.reply = 500ms;
    StartHub(timing);
    ASSERT_TRUE(Connected(WaitForState(Connected)));
    SimulatorFaults faults;
    faults.silent = true;
    simulator.SetFaults(faults);
    json seen = WaitForState(Offline);
    ASSERT_TRUE(Offline(seen)) << seen;
    // The state carries the newest error: on a loaded machine the hub may
    // already have tried again, and failed, before the test looks. The log
    // below keeps each one in order.
    EXPECT_NE(seen["lastError"], nullptr);
    EXPECT_EQ(runner->Client().Post("/api/defaults").status, 503);
    simulator.SetFaults({});
    seen = WaitForState(Connected, 3000ms);
    EXPECT_TRUE(Connected(seen)) << seen;
    std::lock_guard hold(logLock);
    EXPECT_NE(std::ranges::find(log, "hdmi-matrix-hub: link: offline: the device on " + Port() + " has gone silent"), log.end());
}


// hdmi-matrix run as a program with the given words; its exit status and output.
std::pair<int, std::string> RunTool(std::vector<std::string> args)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return {-1, {}};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    args.insert(args.begin(), HDMI_MATRIX_PROGRAM);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const bool spawned = ::posix_spawn(&pid, HDMI_MATRIX_PROGRAM, &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t count; spawned && (count = ::read(out[0], buffer, sizeof buffer)) != 0;)
        if (count > 0)
            output.append(buffer, static_cast<std::size_t>(count));
        else if (errno != EINTR)
            break;
    ::close(out[0]);
    int status = -1;
    while (spawned && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {spawned && WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST_P(HubEndToEndTest, HdmiMatrixWorksThroughTheSharedPort)
{
    StartDevice();
    StartHub();
    ASSERT_TRUE(Connected(WaitForState(Connected)));
    const std::string shared = runner->Hub().SharedPortName();
    ASSERT_EQ(shared, "ttyHUB0");
    const Strings listed = VirtualPortDirectory::LivePorts();
    EXPECT_NE(std::ranges::find(listed, shared), listed.end());

    simulator.ClearCommandLog();
    auto [status, output] = RunTool({"--port", shared, "status", "--json"});
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(json::parse(output), StatusOf(simulator.State()));
    EXPECT_EQ(simulator.CommandLog(), (Strings{"#upper:80/00", "@R 19 !"}));

    std::tie(status, output) = RunTool({"--port", shared, "route", "5", "3", "--verify"});
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(simulator.State().routing[4], 2);
    // The hub asks for the whole state again after a client's set, so its own state follows.
    const json seen = WaitForState([](const json& s) { return s["routing"][4]["input"] == 3; });
    EXPECT_EQ(seen["routing"][4]["input"], 3);
}

// As the system unit runs it: the port goes to the system's folder, which the
// unit made, and the tool lists it after the user's own ports and uses it.
TEST_P(HubEndToEndTest, AsASystemServiceItSharesInTheSystemsFolderForTheTool)
{
    const fs::path ports = folder.SystemPorts();
    fs::create_directories(ports);
    fs::permissions(ports.parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                             | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(ports, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    StartDevice();
    StartHub({}, true);
    ASSERT_TRUE(Connected(WaitForState(Connected)));
    ASSERT_EQ(runner->Hub().SharedPortName(), "ttyHUB0");
    EXPECT_TRUE(fs::is_symlink(ports / "ttyHUB0"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(VirtualPortDirectory::Path() + "/ttyHUB0")));

    auto [status, output] = RunTool({"ports"});
    ASSERT_EQ(status, 0) << output;
    EXPECT_TRUE(output.starts_with("ttyHUBTEST\nttyHUB0\n")) << output;
    simulator.ClearCommandLog();
    std::tie(status, output) = RunTool({"--port", "ttyHUB0", "status", "--json"});
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(json::parse(output), StatusOf(simulator.State()));
    EXPECT_EQ(simulator.CommandLog(), (Strings{"#upper:80/00", "@R 19 !"}));
}

TEST_P(HubEndToEndTest, TheSharedPortPassesTheDevicesOwnReportsAndIsExclusive)
{
    StartDevice();
    StartHub();
    ASSERT_TRUE(Connected(WaitForState(Connected)));
    const std::string path = VirtualPortDirectory::Resolve(runner->Hub().SharedPortName());
    PosixSerialDevice client;
    ASSERT_TRUE(client.Open(path)) << std::strerror(errno);
    // Held exclusively, as a real port: nobody else gets it meanwhile.
    PosixSerialDevice second;
    EXPECT_FALSE(second.Open(path));
    // EBUSY from the terminal's exclusive mode; root passes that, and meets the lock (EWOULDBLOCK).
    EXPECT_TRUE(errno == EBUSY || errno == EWOULDBLOCK) << std::strerror(errno);

    simulator.FrontPanel([](MatrixState& s) { s.routing[2] = 4; });
    const Bytes report = Join({Text("\r\n"), Marker(), simtest::RoutingFrameOf(simulator.State()), Text("\r\n")});
    Bytes received;
    const auto deadline = Clock::now() + 3s;
    while (received.size() < report.size() && Clock::now() < deadline) {
        if (client.WaitReadable(100, false) != SerialDevice::WaitResult::Events)
            continue;
        std::uint8_t buffer[256];
        const ssize_t count = client.Read(buffer, sizeof buffer);
        if (count > 0)
            received.insert(received.end(), buffer, buffer + count);
    }
    EXPECT_EQ(received, report);
    client.Close();
    EXPECT_TRUE(second.Open(path)) << std::strerror(errno);
}

// A link that holds each of the API's answers (on the link's thread, so the
// line waits too) until the client's command of the same round has reached
// the link's queue: the client's command then always meets the API's job in
// progress, with no timing to it.
class ApiHeldLink : public MatrixLink {
public:
    explicit ApiHeldLink(std::unique_ptr<MatrixLink> link) : link_(std::move(link)) {}

    LinkState State() const override { return link_->State(); }
    void OnChange(std::function<void()> changed) override { link_->OnChange(std::move(changed)); }
    void OnBytes(std::function<void(std::span<const std::uint8_t>)> received) override
    {
        link_->OnBytes(std::move(received));
    }
    void Submit(LinkJob job, Done done) override
    {
        if (!job.confirm) {  // a client's command: the API's routes here wait for the device's outcome
            {
                std::lock_guard hold(lock_);
                ++clientJobs_;
            }
            queued_.notify_all();
            return link_->Submit(std::move(job), std::move(done));
        }
        link_->Submit(std::move(job), [this, done = std::move(done)](RequestResult result) {
            {
                std::unique_lock hold(lock_);
                const std::size_t round = ++apiAnswers_;
                if (!queued_.wait_for(hold, 10s, [&] { return clientJobs_ >= round; }))
                    ADD_FAILURE() << "the client's command " << round << " never reached the link";
            }
            done(std::move(result));
        });
    }

private:
    std::unique_ptr<MatrixLink> link_;
    std::mutex lock_;
    std::condition_variable queued_;
    std::size_t clientJobs_ = 0;
    std::size_t apiAnswers_ = 0;
};

TEST_P(HubEndToEndTest, ClientAndApiCommandsNeverInterleave)
{
    StartDevice();
    HubOptions options;
    options.port = Port();
    runner = std::make_unique<HubRunner>(
        options, std::make_unique<ApiHeldLink>(std::make_unique<SerialMatrixLink>(options.port, 115200)));
    ASSERT_EQ(runner->StartStatus(), MatrixHub::kExitOk);
    ASSERT_TRUE(Connected(WaitForState(Connected)));
    simtest::PanelEnd client(VirtualPortDirectory::Resolve(runner->Hub().SharedPortName()));
    ASSERT_TRUE(client.IsOpen());
    simulator.ClearCommandLog();
    // The client's commands, each written in two pieces: the first while the
    // API's route is on the line, the rest once its read-back is, while the
    // API's job is still held.
    const std::pair<std::string, std::string> pieces[] = {
        {"@T 00 0", "7 !"}, {"@T 01 0", "7 !"}, {"#upper:8", "0/200"},
        {"@T 02 0", "7 !"}, {"@T 03 0", "7 !"}, {"@T 04 0", "7 !"},
    };
    std::jthread api([&] {
        for (std::size_t i = 0; i < std::size(pieces); ++i)
            EXPECT_EQ(runner->Client().Post("/api/route", R"({"output": 8, "input": 1})").status, 200);
    });
    Strings expected;
    for (const auto& [head, tail] : pieces) {
        expected.push_back("@T 14 00 !");
        ASSERT_TRUE(simulator.WaitForCommands(expected.size(), 10s)) << ::testing::PrintToString(simulator.CommandLog());
        client.Write(head);
        expected.push_back("#upper:80/200");
        ASSERT_TRUE(simulator.WaitForCommands(expected.size(), 10s)) << ::testing::PrintToString(simulator.CommandLog());
        client.Write(tail);
        expected.push_back(head + tail);
    }
    api.join();
    // Each API route with its read-back, then the client's command that waited for them, each whole.
    Strings log = LogOf(expected.size());
    log.resize(std::min(log.size(), expected.size()));  // the hub's own refresh may follow
    EXPECT_EQ(log, expected);
    EXPECT_EQ(simulator.IgnoredBytes(), 0u);
}

// Two programs on two ports at once, both writing at the same moment: every
// command reaches the device whole and in its own program's order, and both
// programs hear what the device answers to either.
TEST_P(HubEndToEndTest, TwoClientsOnTwoPortsAtOnceSendWholeCommandsAndBothHearTheDevice)
{
    StartDevice();
    StartHub({}, false, 2);
    ASSERT_TRUE(Connected(WaitForState(Connected)));
    ASSERT_EQ(runner->Hub().SharedPortNames(), (Strings{"ttyHUB0", "ttyHUB1"}));
    simtest::PanelEnd first(VirtualPortDirectory::Resolve("ttyHUB0"));
    simtest::PanelEnd second(VirtualPortDirectory::Resolve("ttyHUB1"));
    ASSERT_TRUE(first.IsOpen());
    ASSERT_TRUE(second.IsOpen());
    simulator.FrontPanel([](MatrixState& s) { s.name = "Two Clients"; });
    simulator.ClearCommandLog();

    // Eight routes of output 1 from the first, eight of output 2 from the second, each in one write.
    Strings firstSent, secondSent;
    std::string firstBytes, secondBytes;
    for (int input = 1; input <= 8; ++input) {
        firstSent.push_back(CommandSet::RouteOutput(1, input));
        firstBytes += firstSent.back();
        secondSent.push_back(CommandSet::RouteOutput(2, input));
        secondBytes += secondSent.back();
    }
    std::latch start(3);
    std::thread firstWriter([&] {
        start.arrive_and_wait();
        first.Write(firstBytes);
    });
    std::thread secondWriter([&] {
        start.arrive_and_wait();
        second.Write(secondBytes);
    });
    start.arrive_and_wait();
    firstWriter.join();
    secondWriter.join();

    const auto isSet = [](const std::string& command) { return command.starts_with("@T"); };
    ASSERT_TRUE(simulator.WaitForCommands(16, 20s, isSet)) << ::testing::PrintToString(simulator.CommandLog());
    Strings fromFirst, fromSecond, other;
    for (const std::string& command : simulator.CommandLog()) {
        if (std::ranges::find(firstSent, command) != firstSent.end())
            fromFirst.push_back(command);
        else if (std::ranges::find(secondSent, command) != secondSent.end())
            fromSecond.push_back(command);
        else if (isSet(command))
            other.push_back(command);
    }
    EXPECT_EQ(fromFirst, firstSent);
    EXPECT_EQ(fromSecond, secondSent);
    EXPECT_EQ(other, Strings{});
    EXPECT_EQ(simulator.IgnoredBytes(), 0u);

    // The first asks for the name; both hear the answer.
    first.Write("@R 19 !");
    EXPECT_NE(simtest::AsText(first.ReadUntil("Two Clients", 5s)).find("Two Clients"), std::string::npos);
    EXPECT_NE(simtest::AsText(second.ReadUntil("Two Clients", 5s)).find("Two Clients"), std::string::npos);
}

// The hub's link alone, at 2400 baud (a command's own time on the line, some
// 40 ms, keeps the simulator's receive times clear of its read's jitter on a
// loaded machine): the jobs handed to it and their results, as the link gave them.
class BurstLink {
public:
    explicit BurstLink(const std::string& port) : link_(port, 2400)
    {
        link_.OnChange([this] {
            std::lock_guard hold(lock_);
            changed_.notify_all();
        });
    }
    bool WaitConnected()
    {
        std::unique_lock hold(lock_);
        return changed_.wait_for(hold, 10s, [this] { return link_.State().connected; });
    }
    void Submit(DeviceRequest request)
    {
        LinkJob job;
        job.request = std::move(request);
        link_.Submit(std::move(job), [this](RequestResult result) {
            std::lock_guard hold(lock_);
            results_.push_back(std::move(result));
            changed_.notify_all();
        });
    }
    std::vector<RequestResult> WaitForResults(std::size_t count)
    {
        std::unique_lock hold(lock_);
        EXPECT_TRUE(changed_.wait_for(hold, 20s, [&] { return results_.size() >= count; }));
        return std::exchange(results_, {});
    }

private:
    std::mutex lock_;
    std::condition_variable_any changed_;
    std::vector<RequestResult> results_;
    SerialMatrixLink link_;  // last: its thread calls the above until it ends
};

DeviceRequest RouteRequest(int output, int input)
{
    return std::get<DeviceRequest>(DeviceRequests::Route(output, input));
}

// Jobs that queue while the line is busy go out back to back and are
// confirmed by one read-back after the last, unless two set the same output:
// the second then waits for the first's read-back, so neither is judged by the
// other's work. No two commands reach the device closer than the pause.
TEST_P(HubEndToEndTest, QueuedRoutesGoOutBackToBackAndShareOneReadBack)
{
    StartDevice();
    BurstLink link(Port());
    ASSERT_TRUE(link.WaitConnected());
    struct Burst {
        const char* title;
        std::vector<std::pair<int, int>> routes;  // output, input
        Strings onTheLine;                        // after the request that holds the line
    };
    const auto route = [](int output, int input) { return CommandSet::RouteOutput(output, input); };
    Strings eight;
    for (int output = 1; output <= 8; ++output)
        eight.push_back(route(output, 9 - output));
    eight.push_back("#upper:80/200");
    const Burst bursts[] = {
        {"eight outputs", {{1, 8}, {2, 7}, {3, 6}, {4, 5}, {5, 4}, {6, 3}, {7, 2}, {8, 1}}, eight},
        {"one output twice", {{1, 2}, {2, 3}, {1, 4}},
         {route(1, 2), route(2, 3), "#upper:80/200", route(1, 4), "#upper:80/200"}},
    };
    for (const Burst& burst : bursts) {
        SCOPED_TRACE(burst.title);
        simulator.ClearCommandLog();
        // The line is held by a request whose reply comes late, while the routes queue.
        simulator.SetFaults({.splitReplies = true, .splitGap = 400ms});
        link.Submit(std::get<DeviceRequest>(DeviceRequests::FreeCommand("#upper:80/100")));
        ASSERT_TRUE(simulator.WaitForCommands(1, 5s));
        for (const auto& [output, input] : burst.routes)
            link.Submit(RouteRequest(output, input));
        simulator.SetFaults({});
        const std::vector<RequestResult> results = link.WaitForResults(1 + burst.routes.size());
        ASSERT_EQ(results.size(), 1 + burst.routes.size());
        EXPECT_EQ(results[0].outcome, RequestOutcome::Done);

        Strings expected = {"#upper:80/100"};
        expected.insert(expected.end(), burst.onTheLine.begin(), burst.onTheLine.end());
        EXPECT_TRUE(simulator.WaitForCommands(expected.size(), 5s));
        EXPECT_EQ(simulator.CommandLog(), expected);
        const auto times = simulator.CommandTimes();
        for (std::size_t i = 1; i < times.size(); ++i)
            EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(protocol::kCommandPauseMs)) << "command " << i;
        // Each in the order given, done once the device showed its own route.
        for (std::size_t i = 0; i < burst.routes.size(); ++i) {
            const RequestResult& result = results[i + 1];
            const auto [output, input] = burst.routes[i];
            EXPECT_EQ(result.outcome, RequestOutcome::Done) << i << ": " << result.message;
            EXPECT_TRUE(result.confirmed) << i;
            EXPECT_EQ(result.sent, Strings{route(output, input)}) << i;
            EXPECT_EQ(DeviceRequests::InputOf(result.snapshot.routing[static_cast<std::size_t>(output - 1)]), input) << i;
        }
    }
}

// One write of 103 whole commands, as a script may send them, is more than
// the link's queue holds: the port is read no faster than the line takes
// them, so all reach the device, each whole, in order and paced.
TEST_P(HubEndToEndTest, AFloodThroughTheSharedPortArrivesWholeAndPaced)
{
    if (GetParam() == Transport::Tcp)
        GTEST_SKIP() << "the port's flow does not depend on the line's transport; 10 s once is enough";
    StartDevice();
    StartHub();
    ASSERT_TRUE(Connected(WaitForState(Connected)));
    simtest::PanelEnd client(VirtualPortDirectory::Resolve(runner->Hub().SharedPortName()));
    ASSERT_TRUE(client.IsOpen());
    simulator.ClearCommandLog();
    std::string flood;
    Strings expected;
    // 1030 bytes: longer than one read of the port, so the last command is
    // cut between two reads, the second long after the first.
    for (int i = 0; i < 103; ++i) {
        expected.push_back(CommandSet::RouteOutput(i % 8 + 1, (i / 8) % 8 + 1));
        flood += expected.back();
    }
    const auto start = Clock::now();
    client.Write(flood);
    const auto isSet = [](const std::string& command) { return command.starts_with("@T"); };
    simulator.WaitForCommands(expected.size(), 40s, isSet);
    const auto took = Clock::now() - start;
    Strings sets;
    std::ranges::copy_if(simulator.CommandLog(), std::back_inserter(sets), isSet);
    EXPECT_EQ(sets, expected);
    EXPECT_EQ(simulator.IgnoredBytes(), 0u);
    EXPECT_GE(took, (expected.size() - 1) * std::chrono::milliseconds(protocol::kCommandPauseMs));
    std::cout << "[ figure   ] " << expected.size() << " commands through the shared port in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

// What the API's free command refuses does not reach the line from a client
// either, and the log says what was held back.
TEST_P(HubEndToEndTest, TheSharedPortPassesOnlyWholeCommands)
{
    StartDevice();
    StartHub();
    ASSERT_TRUE(Connected(WaitForState(Connected)));
    simtest::PanelEnd client(VirtualPortDirectory::Resolve(runner->Hub().SharedPortName()));
    ASSERT_TRUE(client.IsOpen());
    simulator.ClearCommandLog();
    client.Write(std::string("@T 11\x01\x02 01 !") + "@Q 12 !" + "@T 00 01 !");
    EXPECT_EQ(LogOf(1), Strings{"@T 00 01 !"});
    std::lock_guard hold(logLock);
    EXPECT_NE(std::ranges::find(log, "hdmi-matrix-hub: sharing: a client's command was not passed on (it must be one "
                                     "whole command; it holds a control character (0x01)): @T 11\\x01\\x02 01 !"),
              log.end())
        << ::testing::PrintToString(log);
    EXPECT_NE(std::ranges::find(log, "hdmi-matrix-hub: sharing: a client's command was not passed on (it must be one "
                                     "whole command, starting with \"@T\", \"@R\" or \"#upper:\"): @Q 12 !"),
              log.end())
        << ::testing::PrintToString(log);
}

INSTANTIATE_TEST_SUITE_P(Transports, HubEndToEndTest, ::testing::Values(Transport::Pty, Transport::Tcp),
                         [](const auto& info) { return info.param == Transport::Pty ? "Pty" : "Tcp"; });

}  // namespace
