// hdmi-matrix-hub's figures against the simulator on a pseudo-terminal:
//   a front-panel change until GET /api/state shows it,
//   POST /api/route?verify=0 until its command is on the line,
//   POST /api/route until its answer, which comes once the device shows the
//   route: on a quiet line against its floor (the set on the line, the 100 ms
//   gap the device needs before the read-back, the read-back and its reply at
//   the line's speed), and back to back, each right after the last answer,
//   when the set waits out the gap after the previous read-back as well,
//   a burst of eight POST /api/route at once: until the eighth command is on
//   the line, against eight gaps and the commands' line time, and until all
//   eight are answered, against one read-back after the last command,
//   hdmi-matrix status through the hub's shared port against the same through
//   ser2net (a serial device server in raw TCP mode) on a second simulator,
//   taken in turns in the same run,
//   GET /api/state with 50 clients at once (p50, p99),
//   the hub program's CPU and memory while idle (HUB_IDLE_SECONDS, default 10).
// Its own main: each figure is a set of timed runs, not a loop of one call.
#include "BenchProcess.h"
#include "HttpTestClient.h"
#include "MatrixHub.h"
#include "MatrixSimulator.h"
#include "SerialMatrixLink.h"
#include "HubLog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p / 100.0 * values.size()));
    return values[at];
}

void Report(const char* what, const std::vector<double>& ms)
{
    if (ms.empty()) {
        std::printf("%-48s no runs\n", what);
        return;
    }
    std::printf("%-48s n=%zu p50 %.2f ms  p99 %.2f ms  max %.2f ms\n", what, ms.size(), Percentile(ms, 50),
                Percentile(ms, 99), *std::max_element(ms.begin(), ms.end()));
}

// Ten bits a byte at 115200 baud, in ms.
constexpr double LineMs(double bytes)
{
    return bytes * 10 / 115.2;
}

void Goal(const char* what, double value, double bound)
{
    std::printf("%-48s %.1f ms against %.1f ms: %s\n", what, value, bound, value <= bound ? "met" : "MISSED");
}

// The program run to its end: its time in ms, or -1 when it failed.
double TimedRun(std::vector<std::string> args)
{
    const auto start = Clock::now();
    const pid_t pid = BenchProcess::Spawn(std::move(args));
    int status = -1;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const double ms = Ms(Clock::now() - start).count();
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// A loopback port nobody listens on now.
int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool Listening(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// When the count-th command that counts reached the simulator, since start; -1 if it has not.
double OnLineAfter(const MatrixSimulator& simulator, Clock::time_point start, std::size_t count,
                   const std::function<bool(const std::string&)>& counts)
{
    const auto log = simulator.CommandLog();
    const auto times = simulator.CommandTimes();
    std::size_t seen = 0;
    for (std::size_t i = 0; i < log.size() && i < times.size(); ++i)
        if (times[i] >= start && counts(log[i]) && ++seen == count)
            return Ms(times[i] - start).count();
    return -1;
}

}  // namespace

int main()
{
    const auto folder = std::filesystem::temp_directory_path() / ("hub-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "run");
    std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
    // No hub that runs on the machine as a service shows among the ports.
    ::setenv("HDMI_MATRIX_SYSTEM_PORTS", (folder / "system").c_str(), 1);
    HubLog::SetSink([](const std::string&) {});

    MatrixSimulator simulator;
    if (!simulator.Start("ttyBENCH")) {
        std::fprintf(stderr, "bench_hub: the simulator does not start\n");
        return 1;
    }
    HubOptions options;
    options.port = "ttyBENCH";
    options.listenPort = 0;
    options.configPath = (folder / "hub.json").string();
    MatrixHub hub(options, std::make_unique<SerialMatrixLink>(options.port, 115200));
    if (hub.Start() != MatrixHub::kExitOk)
        return 1;
    std::thread loop([&] { hub.Run(); });
    const HttpTestClient client(hub.HttpPort());
    const auto connected = [&] { return client.Get("/api/state").Json()["link"]["connected"] == true; };
    for (const auto deadline = Clock::now() + 5s; !connected() && Clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);

    std::vector<double> seen;
    for (int i = 0; i < 30; ++i) {
        const int input = 1 + i % 8;
        const auto start = Clock::now();
        simulator.FrontPanel([&](MatrixState& s) { s.routing[0] = static_cast<std::uint8_t>(input - 1); });
        while (client.Get("/api/state").Json()["routing"][0]["input"] != input && Clock::now() - start < 5s) {
        }
        seen.push_back(Ms(Clock::now() - start).count());
    }
    Report("front-panel change to GET /api/state", seen);

    std::vector<double> onLine;
    for (int i = 0; i < 30; ++i) {
        simulator.ClearCommandLog();
        const auto start = Clock::now();
        // Unconfirmed: answered once the command is on the line.
        client.Post("/api/route?verify=0", "{\"output\": 2, \"input\": " + std::to_string(1 + i % 8) + "}");
        simulator.WaitForCommands(1, 5s);
        onLine.push_back(Ms(Clock::now() - start).count());
    }
    Report("POST /api/route to its bytes on the line", onLine);

    // The route's answer, with the line quiet before it and right after the previous answer.
    std::vector<double> quiet;
    std::vector<double> backToBack;
    for (int i = 0; i < 60; ++i) {
        const bool spaced = i % 2 == 0;
        if (spaced)
            std::this_thread::sleep_for(250ms);
        const auto start = Clock::now();
        const HttpReply reply = client.Post("/api/route", "{\"output\": 3, \"input\": " + std::to_string(1 + i % 8) + "}");
        if (reply.status == 200)
            (spaced ? quiet : backToBack).push_back(Ms(Clock::now() - start).count());
    }
    // The device's reply to the read-back: the echoed request, "master>>", the
    // routing frame and its line end (the set's own answer comes within the gap).
    const double routeOnLine = LineMs(10);      // "@T 13 02 !"
    const double readBackOnLine = LineMs(13);   // "#upper:80/200"
    const double replyOnLine = LineMs(17 + 8 + 14 + 2);
    const double routeFloor = routeOnLine + 100 + readBackOnLine + replyOnLine;
    Report("POST /api/route until the device shows it, quiet", quiet);
    std::printf("%-48s %.1f ms (the set %.1f ms, the 100 ms gap, the read-back %.1f ms and its reply %.1f ms)\n",
                "  its floor", routeFloor, routeOnLine, readBackOnLine, replyOnLine);
    Report("  the same, each right after the last answer", backToBack);
    // The previous answer came with the read-back's reply; the set waits for
    // the gap that began when that read-back was on the line.
    std::printf("%-48s %.1f ms (the set waits out the gap after the previous read-back)\n", "  its floor",
                100 - replyOnLine + routeFloor);

    // Eight routes at once, from eight clients, on a quiet line.
    constexpr int kBurst = 8;
    const auto isRoute = [](const std::string& command) { return command.starts_with("@T"); };
    std::vector<double> eighthOnLine;
    std::vector<double> allAnswered;
    std::vector<double> afterEighth;
    int refused = 0;
    for (int round = 0; round < 12; ++round) {
        std::this_thread::sleep_for(250ms);
        std::latch go(kBurst + 1);
        std::vector<std::thread> senders;
        std::vector<int> statuses(kBurst, 0);
        for (int k = 0; k < kBurst; ++k)
            senders.emplace_back([&, k] {
                go.arrive_and_wait();
                const int input = 1 + (k + round) % 8;
                statuses[static_cast<std::size_t>(k)] =
                    client.Post("/api/route", "{\"output\": " + std::to_string(k + 1) + ", \"input\": " + std::to_string(input) + "}").status;
            });
        const auto start = Clock::now();
        go.arrive_and_wait();
        for (auto& sender : senders)
            sender.join();
        const double answered = Ms(Clock::now() - start).count();
        refused += static_cast<int>(std::ranges::count_if(statuses, [](int status) { return status != 200; }));
        const double eighth = OnLineAfter(simulator, start, kBurst, isRoute);
        if (eighth < 0)
            continue;
        eighthOnLine.push_back(eighth);
        allAnswered.push_back(answered);
        afterEighth.push_back(answered - eighth);
    }
    const double burstFloor = kBurst * 100 + kBurst * routeOnLine;
    const double readBackTime = 100 + readBackOnLine + replyOnLine;
    Report("8 x POST /api/route at once: 8th on the line", eighthOnLine);
    std::printf("%-48s %.1f ms (8 x 100 ms gaps and 8 commands on the line)\n", "  its floor", burstFloor);
    Report("  until all 8 are answered", allAnswered);
    Report("  of that, after the 8th is on the line", afterEighth);
    std::printf("%-48s %.1f ms (the gap, the read-back and its reply)\n", "  one read-back", readBackTime);
    if (refused > 0)
        std::printf("%-48s %d answers other than 200\n", "  MISSED", refused);
    if (!eighthOnLine.empty()) {
        Goal("  goal: 8th on the line (p50) <= 1.05 x floor", Percentile(eighthOnLine, 50), 1.05 * burstFloor);
        Goal("  goal: answered after the 8th (p50) <= a read-back", Percentile(afterEighth, 50), 1.05 * readBackTime);
    }

    constexpr int kClients = 50;
    constexpr int kEach = 40;
    std::vector<std::vector<double>> each(kClients);
    std::vector<std::thread> clients;
    const auto start = Clock::now();
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            for (int i = 0; i < kEach; ++i) {
                const auto asked = Clock::now();
                if (client.Get("/api/state").status == 200)
                    each[c].push_back(Ms(Clock::now() - asked).count());
            }
        });
    for (auto& thread : clients)
        thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (const auto& times : each)
        all.insert(all.end(), times.begin(), times.end());
    Report("GET /api/state, 50 clients at once", all);
    std::printf("%-48s %zu of %d answered, %.0f requests/s\n", "", all.size(), kClients * kEach, all.size() / seconds);
    // hdmi-matrix status through the hub's shared port and through ser2net on
    // a second simulator, in turns, so both meet the same machine.
    MatrixSimulator served;
    const char* ser2netProgram = std::getenv("SER2NET");
    const std::string ser2net = ser2netProgram != nullptr ? ser2netProgram : "/usr/sbin/ser2net";
    const int tcpPort = FreePort();
    pid_t server = -1;
    if (::access(ser2net.c_str(), X_OK) != 0) {
        std::printf("%-48s %s is not installed (make build installs it)\n", "hdmi-matrix status through ser2net", ser2net.c_str());
    } else if (served.Start("ttyBENCHS") && tcpPort > 0) {
        server = BenchProcess::Spawn({ser2net, "-n", "-u", "-P", (folder / "ser2net.pid").string(), "-C",
                                      "127.0.0.1," + std::to_string(tcpPort) + ":raw:0:" + served.SlavePath()
                                          + ":115200 8DATABITS NONE 1STOPBIT LOCAL"});
        for (const auto deadline = Clock::now() + 5s; !Listening(tcpPort) && Clock::now() < deadline;)
            std::this_thread::sleep_for(10ms);
    }
    const std::string shared = hub.SharedPortName();
    std::vector<double> throughHub;
    std::vector<double> throughSer2net;
    int failed = 0;
    for (int i = 0; i < 20; ++i) {
        const auto take = [&](double ms, std::vector<double>& into) {
            if (ms < 0)
                ++failed;
            else
                into.push_back(ms);
        };
        take(TimedRun({TOOL_PROGRAM, "--port", shared, "status"}), throughHub);
        if (server > 0)
            take(TimedRun({TOOL_PROGRAM, "--port", "tcp://127.0.0.1:" + std::to_string(tcpPort), "status"}), throughSer2net);
    }
    // The status request and its reply (echo, three frames, each after
    // "master>>" and with its line end), the name request and its reply, each
    // after its own 100 ms pause.
    const double statusFloor = 200 + LineMs(12) + LineMs(16 + (8 + 29 + 2) + (8 + 14 + 2) + (8 + 22 + 2)) + LineMs(7)
                             + LineMs(11 + 7 + 15 + 1);
    Report(("hdmi-matrix status through " + shared).c_str(), throughHub);
    Report("hdmi-matrix status through ser2net", throughSer2net);
    std::printf("%-48s %.1f ms (the tool's two pauses, two requests and their replies)\n", "  their floor", statusFloor);
    if (failed > 0)
        std::printf("%-48s %d runs of the tool failed\n", "  MISSED", failed);
    if (!throughHub.empty() && !throughSer2net.empty())
        Goal("  goal: shared port (p50) <= 1.05 x ser2net (p50)", Percentile(throughHub, 50),
             1.05 * Percentile(throughSer2net, 50));
    if (server > 0)
        BenchProcess::Stop(server);
    served.Stop();

    hub.Stop();
    loop.join();
    simulator.Stop();

    // The programs, so the figures are the hub's alone.
    const char* idleText = std::getenv("HUB_IDLE_SECONDS");
    const int idle = idleText != nullptr ? std::max(1, std::atoi(idleText)) : 10;
    const pid_t sim = BenchProcess::Spawn({SIM_PROGRAM, "--name", "ttyBENCH2"});
    std::this_thread::sleep_for(300ms);
    const pid_t program = BenchProcess::Spawn({HUB_PROGRAM, "--port", "ttyBENCH2", "--listen", "127.0.0.1:0", "--config",
                                 (folder / "idle.json").string()});
    std::this_thread::sleep_for(2s);  // connected and settled
    const auto [before, rssBefore] = BenchProcess::Usage(program);
    std::this_thread::sleep_for(std::chrono::seconds(idle));
    const auto [after, rss] = BenchProcess::Usage(program);
    const double cpu = 100.0 * (after - before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / idle;
    std::printf("%-48s CPU %.2f %% over %d s, RSS %ld KiB (%ld KiB at its start)\n", "hdmi-matrix-hub idle, connected",
                cpu, idle, rss, rssBefore);
    BenchProcess::Stop(program);
    BenchProcess::Stop(sim);
    std::filesystem::remove_all(folder);
    return 0;
}
