// hdmi-matrix-hub's Videohub protocol front end, its figures side by side in one run:
//   a routing block from a client until its command is on the line: on a quiet
//   line against the command's line time + 2 ms, and right after the previous
//   route's read-back against the device's 100 ms gap + its line time + 2 ms;
//   the changed routing block at three other clients after the device's
//   confirmation (the read-back's reply whole on the line, worked out from
//   when the simulator read the read-back request), against 5 ms;
//   100 idle clients on the hub program: its CPU (against 0.1 %) and the
//   memory each costs (against 20 KiB), beside the same hub with none
//   (VIDEOHUB_IDLE_SECONDS, default 10).
// Its own main: each figure is a set of timed runs.
#include "BenchProcess.h"
#include "HubLog.h"
#include "MatrixHub.h"
#include "MatrixSimulator.h"
#include "SerialMatrixLink.h"

#include <algorithm>
#include <optional>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

void Report(const char* what, const std::vector<double>& ms, double bound)
{
    if (ms.empty()) {
        std::printf("%-56s no runs\n", what);
        return;
    }
    const double p99 = Percentile(ms, 99);
    std::printf("%-56s n=%zu p50 %.2f ms  p99 %.2f ms  max %.2f ms; goal p99 <= %.2f ms: %s\n", what, ms.size(),
                Percentile(ms, 50), p99, *std::max_element(ms.begin(), ms.end()), bound, p99 <= bound ? "met" : "MISSED");
}

// Ten bits a byte at 115200 baud, in ms.
constexpr double LineMs(double bytes)
{
    return bytes * 10 / 115.2;
}

// A protocol client on a plain socket, from a loopback address of its own choosing.
int Connect(unsigned short port, const char* source)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0
        || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Reads until the text holds `until` (from `from` on), or the time is up; the moment it did.
std::optional<Clock::time_point> ReadUntil(int fd, std::string& text, const std::string& until, std::size_t from = 0,
                                           std::chrono::milliseconds timeout = 5s)
{
    const auto deadline = Clock::now() + timeout;
    while (text.find(until, from) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return std::nullopt;
        pollfd watch{fd, POLLIN, 0};
        if (::poll(&watch, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return std::nullopt;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return Clock::now();
}

// A loopback port free now, for a program that is told it on its command line.
unsigned short FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The CPU time of every thread of a program, in ns, as the scheduler counts it
// (finer than the clock ticks of /proc/PID/stat).
double CpuNs(pid_t pid)
{
    double total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream stat(task.path() / "schedstat");
        double ns = 0;
        if (stat >> ns)
            total += ns;
    }
    return total;
}

void Send(int fd, const std::string& text)
{
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::fprintf(stderr, "bench_hub_videohub: a write fell short\n");
}

}  // namespace

int main()
{
    const auto folder = std::filesystem::temp_directory_path() / ("hub-videohub-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "run");
    std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
    ::setenv("HDMI_MATRIX_SYSTEM_PORTS", (folder / "system").c_str(), 1);
    HubLog::SetSink([](const std::string&) {});

    MatrixSimulator simulator;
    if (!simulator.Start("ttyVHBENCH")) {
        std::fprintf(stderr, "bench_hub_videohub: the simulator does not start\n");
        return 1;
    }
    HubOptions options;
    options.port = "ttyVHBENCH";
    options.listenPort = 0;
    options.configPath = (folder / "hub.json").string();
    options.videohub = true;
    options.videohubPort = 0;
    MatrixHub hub(options, std::make_unique<SerialMatrixLink>(options.port, 115200));
    if (hub.Start() != MatrixHub::kExitOk)
        return 1;
    std::thread loop([&] { hub.Run(); });

    // The routing client and three that only watch, each past its prelude.
    const unsigned short port = hub.VideohubPort();
    std::string prelude;
    for (const auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
        const int probe = Connect(port, "127.0.0.1");
        prelude.clear();
        ReadUntil(probe, prelude, "END PRELUDE:\n\n");
        ::close(probe);
        if (prelude.find("Device present: true") != std::string::npos)
            break;
        std::this_thread::sleep_for(50ms);
    }
    const int router = Connect(port, "127.0.0.1");
    std::vector<int> watchers;
    std::vector<std::string> seen(3);
    for (int i = 0; i < 3; ++i)
        watchers.push_back(Connect(port, "127.0.0.2"));
    std::string routed;
    ReadUntil(router, routed, "END PRELUDE:\n\n");
    for (int i = 0; i < 3; ++i)
        ReadUntil(watchers[static_cast<std::size_t>(i)], seen[static_cast<std::size_t>(i)], "END PRELUDE:\n\n");

    std::vector<double> quietOnLine, busyOnLine, atOthers;
    std::optional<Clock::time_point> lastReadBack;
    int input = 0;
    for (int run = 0; run < 60; ++run) {
        const bool quiet = run % 2 == 0;
        if (quiet)
            std::this_thread::sleep_for(250ms);
        input = (input + 1) % 8;
        const std::string block = "VIDEO OUTPUT ROUTING:\n1 " + std::to_string(input) + "\n\n";
        simulator.ClearCommandLog();
        std::vector<std::size_t> marks;
        for (const std::string& text : seen)
            marks.push_back(text.size());
        const std::size_t mark = routed.size();
        const auto start = Clock::now();
        Send(router, block);
        if (!ReadUntil(router, routed, "ACK\n\n", mark)) {
            std::fprintf(stderr, "bench_hub_videohub: no ACK\n");
            return 1;
        }
        const auto log = simulator.CommandLog();
        const auto times = simulator.CommandTimes();
        std::optional<Clock::time_point> onLine, readBack;
        for (std::size_t i = 0; i < log.size() && i < times.size(); ++i) {
            if (!onLine && log[i].starts_with("@T"))
                onLine = times[i];
            else if (onLine && !readBack && log[i].starts_with("#"))
                readBack = times[i];
        }
        if (!onLine || !readBack)
            continue;
        // From the block, or, right after a route, from the end of the gap the
        // device needs after the previous read-back, whichever is later.
        auto from = start;
        if (!quiet && lastReadBack)
            from = std::max(start, *lastReadBack + 100ms);
        (quiet ? quietOnLine : busyOnLine).push_back(Ms(*onLine - from).count());
        lastReadBack = readBack;
        // The device confirms with its reply to the read-back, which comes
        // after it read the request: timed from the request, an upper bound.
        const auto confirmed = *readBack;
        const std::string line = "VIDEO OUTPUT ROUTING:\n1 " + std::to_string(input) + "\n\n";
        for (std::size_t w = 0; w < watchers.size(); ++w) {
            const auto at = ReadUntil(watchers[w], seen[w], line, marks[w]);
            if (at)
                atOthers.push_back(Ms(*at - confirmed).count());
        }
    }
    const double commandMs = LineMs(10);  // "@T 12 05 !"
    Report("route block to its command on the line, quiet line", quietOnLine, commandMs + 2);
    Report("  the same right after a route, past the 100 ms gap", busyOnLine, commandMs + 2);
    Report("changed block at 3 other clients after confirmation", atOthers, 5);
    std::printf("  (timed from when the device read the read-back request, before it confirms: an upper bound)\n");

    ::close(router);
    for (const int fd : watchers)
        ::close(fd);
    hub.Stop();
    loop.join();
    simulator.Stop();

    // 100 idle clients on the program, beside the same program with none.
    const char* idleText = std::getenv("VIDEOHUB_IDLE_SECONDS");
    const int idle = idleText != nullptr ? std::max(1, std::atoi(idleText)) : 10;
    const auto cpuPercent = [&](double ns) { return 100.0 * ns / 1e9 / idle; };
    const pid_t sim = BenchProcess::Spawn({SIM_PROGRAM, "--name", "ttyVHBENCH2"});
    std::this_thread::sleep_for(300ms);
    const unsigned short idlePort = FreePort();
    const pid_t program = BenchProcess::Spawn({HUB_PROGRAM, "--port", "ttyVHBENCH2", "--listen", "127.0.0.1:0",
                                               "--config", (folder / "idle.json").string(), "--videohub",
                                               "127.0.0.1:" + std::to_string(idlePort)});
    std::this_thread::sleep_for(2s);  // connected and settled
    const auto measure = [&](const char* what) {
        const double before = CpuNs(program);
        std::this_thread::sleep_for(std::chrono::seconds(idle));
        const double cpu = cpuPercent(CpuNs(program) - before);
        const long rss = BenchProcess::Usage(program).second;
        std::printf("%-56s CPU %.3f %% over %d s, RSS %ld KiB\n", what, cpu, idle, rss);
        return std::pair{cpu, rss};
    };
    const auto [cpuNone, rssNone] = measure("hdmi-matrix-hub --videohub, no client");
    std::vector<int> clients;
    // 25 from each of four loopback addresses: within the 32 one address may hold.
    for (int i = 0; i < 100; ++i) {
        const std::string source = "127.0.1." + std::to_string(1 + i / 25);
        const int fd = Connect(idlePort, source.c_str());
        if (fd < 0)
            continue;
        std::string text;
        if (ReadUntil(fd, text, "END PRELUDE:\n\n"))
            clients.push_back(fd);
        else
            ::close(fd);
    }
    std::this_thread::sleep_for(1s);
    const auto [cpuMany, rssMany] = measure("hdmi-matrix-hub --videohub, 100 idle clients");
    const double perClient = clients.empty() ? 0 : static_cast<double>(rssMany - rssNone) / static_cast<double>(clients.size());
    std::printf("%-56s %zu connected; CPU %.3f %% (goal < 0.1 %%: %s); %.1f KiB each (goal < 20 KiB: %s)\n",
                "  100 idle clients", clients.size(), cpuMany, cpuMany < 0.1 ? "met" : "MISSED", perClient,
                perClient < 20 ? "met" : "MISSED");
    for (const int fd : clients)
        ::close(fd);
    BenchProcess::Stop(program);
    BenchProcess::Stop(sim);
    std::filesystem::remove_all(folder);
    (void)cpuNone;
    return 0;
}
