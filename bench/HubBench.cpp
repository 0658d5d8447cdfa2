// hdmi-matrix-hub's figures against the simulator on a pseudo-terminal:
//   a front-panel change until GET /api/state shows it,
//   POST /api/route?verify=0 until its command is on the line (100 ms of it is the
//   device's command pause, which every sender waits),
//   POST /api/route until its answer, which comes once the device shows the
//   route, against its floor: two command pauses (the set, its read-back)
//   and the read-back's reply at the line's speed,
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
#include <spawn.h>
#include <sstream>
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
    std::printf("%-48s n=%zu p50 %.2f ms  p99 %.2f ms  max %.2f ms\n", what, ms.size(), Percentile(ms, 50),
                Percentile(ms, 99), *std::max_element(ms.begin(), ms.end()));
}

}  // namespace

int main()
{
    const auto folder = std::filesystem::temp_directory_path() / ("hub-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "run");
    std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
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

    std::vector<double> confirmed;
    for (int i = 0; i < 30; ++i) {
        const auto start = Clock::now();
        const HttpReply reply = client.Post("/api/route", "{\"output\": 3, \"input\": " + std::to_string(1 + i % 8) + "}");
        if (reply.status == 200)
            confirmed.push_back(Ms(Clock::now() - start).count());
    }
    Report("POST /api/route until the device shows it", confirmed);
    // The device's reply to the read-back, paced at ten bits a byte at 115200
    // baud: the echoed request, "master>>", the routing frame and its line end
    // (the set's own answer comes within the pause before the read-back).
    constexpr double kBytes = 17 + 8 + 14 + 2;
    std::printf("%-48s %.1f ms (2 x 100 ms pause + %.1f ms of reply on the line)\n", "  its floor",
                200 + kBytes * 10 / 115.2, kBytes * 10 / 115.2);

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
