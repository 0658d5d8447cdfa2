// hdmi-matrix-hub's figures on an MQTT broker (Debian's mosquitto on a free
// loopback port), with the simulator on a pseudo-terminal:
//   a front-panel change until its state message reaches a subscriber (20 runs),
//   a command message until its command is on the line (20 runs; 100 ms of it
//   is the device's command pause, which every sender waits),
//   20 hub programs with 20 simulator programs on one broker, each matrix's
//   front panel changing once a second and a subscriber to everything: the
//   broker's and one hub's CPU and memory (MQTT_BENCH_SECONDS, default 20),
//   an idle hub program's wake-ups per second (the context switches of all its
//   threads from /proc over MQTT_IDLE_SECONDS, default 30, of quiet), without
//   MQTT and with it; HUB_BENCH_PROGRAM runs another build of the hub for a
//   before/after comparison.
#include "BenchProcess.h"
#include "HubLog.h"
#include "MatrixHub.h"
#include "MatrixSimulator.h"
#include "MosquittoBroker.h"
#include "MqttTestClient.h"
#include "SerialMatrixLink.h"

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

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// Takes the figures by value, so sorting leaves the caller's list as it was. The list must not be
// empty, because both the middle element and back() are read. With an even count the median is the
// upper of the two middle values: for 20 runs, index 10, the eleventh smallest.
void Report(const char* what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-52s n=%zu median %.2f ms  worst %.2f ms\n", what, ms.size(), ms[ms.size() / 2], ms.back());
}

// Runs the hub inside this process with its loop on a second thread, while this thread plays the
// operator, the MQTT sender and the subscriber. Both series are printed only when every run
// finished.
bool InProcessFigures(MosquittoBroker& broker, const std::filesystem::path& folder)
{
    MatrixSimulator simulator;
    if (!simulator.Start("ttyMQBENCH")) {
        std::fprintf(stderr, "the simulator did not start\n");
        return false;
    }
    HubOptions options;
    options.port = "ttyMQBENCH";
    options.listenPort = 0;
    options.configPath = (folder / "hub.json").string();
    options.mqtt.url = broker.Url();
    options.mqtt.ParseUrl();
    options.mqtt.id = "bench";
    MatrixHub hub(options, std::make_unique<SerialMatrixLink>(options.port, 115200));
    if (hub.Start() != MatrixHub::kExitOk)
        return false;
    // From here to the join a failure may only clear ok: leaving early would destroy a joinable
    // std::thread, which terminates the program.
    std::thread loop([&] { hub.Run(); });
    const std::string base = "hdmi-matrix/bench/";
    MqttTestClient client(broker.Port(), {base + "#"});
    // Waiting for the hub to come online keeps its connection time out of the first run. On a
    // timeout both loops are skipped.
    bool ok = client.WaitFor(base + "availability", [](const std::string& p) { return p == "online"; }, 10s).has_value();

    std::vector<double> frontPanel;
    for (int run = 0; ok && run < 20; ++run) {
        const int input = run % 7 + 2;  // never the input it shows already
        // Marked before the change, so the wait counts only later messages. Inputs come round
        // again every seven runs (run 0 and run 7 both give 2), and an old message with the same
        // payload must not end the wait.
        const std::size_t mark = client.Mark();
        const auto start = Clock::now();
        // The simulator's routing counts inputs from 0, the topic's payload from 1.
        simulator.FrontPanel([&](MatrixState& s) { s.routing[0] = static_cast<std::uint8_t>(input - 1); });
        ok = client.WaitFor(base + "output/1/input", [&](const std::string& p) { return p == std::to_string(input); }, 5s,
                            mark).has_value();
        frontPanel.push_back(Ms(Clock::now() - start).count());
        std::this_thread::sleep_for(50ms);
    }
    std::vector<double> command;
    for (int run = 0; ok && run < 20; ++run) {
        const int input = run % 2 == 0 ? 1 : 3;  // output 2 shows 2 at first: each run changes it
        // Emptied so that waiting for one command means this run's, not one left from the run
        // before.
        simulator.ClearCommandLog();
        // Taken before the publish, because the new state may be reported while this thread is
        // still waiting for the command. Each input recurs every second run, so older messages
        // must not count.
        const std::size_t mark = client.Mark();
        const auto start = Clock::now();
        client.Publish(base + "cmd/route", R"({"output": 2, "input": )" + std::to_string(input) + "}");
        ok = simulator.WaitForCommands(1, 5s);
        // The clock is read before the wait for the state message, so the figure holds the command
        // pause but not the read-back.
        command.push_back(Ms(Clock::now() - start).count());
        // The read-back settles before the next run.
        ok = ok && client.WaitFor(base + "output/2/input", [&](const std::string& p) { return p == std::to_string(input); },
                                  5s, mark).has_value();
    }
    // Also reached after a failed run. Run() has to be told to end before the join, which would
    // otherwise wait for good.
    hub.Stop();
    loop.join();
    // A run that timed out has already added its time, so the counts include it: a timeout in the
    // third front-panel run prints 3 and 0.
    if (!ok) {
        std::fprintf(stderr, "a run did not finish (%zu front-panel runs, %zu command runs)\n", frontPanel.size(),
                     command.size());
        return false;
    }
    Report("front-panel change -> state message at a subscriber", frontPanel);
    Report("command message -> its command on the line", command);
    return true;
}

// Pairs hub i with simulator i through the port name ttyMQB<i>, and gives each hub its own config
// file, shared port and MQTT id. CPU figures are differences between two readings, so start-up is
// left out.
bool TwentyHubs(MosquittoBroker& broker, const std::filesystem::path& folder, pid_t brokerPid)
{
    constexpr int kHubs = 20;
    const char* secondsText = std::getenv("MQTT_BENCH_SECONDS");
    // atoi gives 0 for text that is not a number; the lower bound of 1 keeps the later divisions
    // by the elapsed time meaningful.
    const int seconds = secondsText != nullptr ? std::max(1, std::atoi(secondsText)) : 20;
    std::vector<pid_t> sims, hubs;
    std::vector<int> panels;
    for (int i = 0; i < kHubs; ++i) {
        int panel = -1;
        sims.push_back(BenchProcess::Spawn({SIM_PROGRAM, "--name", "ttyMQB" + std::to_string(i)}, &panel));
        panels.push_back(panel);
    }
    std::this_thread::sleep_for(500ms);
    for (int i = 0; i < kHubs; ++i)
        hubs.push_back(BenchProcess::Spawn({HUB_PROGRAM, "--port", "ttyMQB" + std::to_string(i), "--listen", "127.0.0.1:0", "--config",
                              (folder / ("hub" + std::to_string(i) + ".json")).string(), "--share",
                              "ttyHUBMQB" + std::to_string(i), "--mqtt", broker.Url(), "--id", "m" + std::to_string(i)}));
    // This subscriber is part of the load too: the broker has to deliver every hub's messages to
    // it.
    MqttTestClient everything(broker.Port(), {"#"});
    // A hub that stays away costs its 20 s wait but does not end the measurement; it only makes
    // the result false at the end.
    int online = 0;
    for (int i = 0; i < kHubs; ++i)
        online += everything.WaitFor("hdmi-matrix/m" + std::to_string(i) + "/availability",
                                     [](const std::string& p) { return p == "online"; }, 20s)
                      .has_value();
    std::printf("%d of %d hubs online on one broker\n", online, kHubs);
    const long hz = ::sysconf(_SC_CLK_TCK);
    const auto [brokerTicks0, brokerRss0] = BenchProcess::Usage(brokerPid);
    const auto [hubTicks0, hubRss0] = BenchProcess::Usage(hubs[0]);
    const std::size_t heard0 = everything.Mark();
    const auto start = Clock::now();
    for (int second = 0; second < seconds; ++second) {
        for (int i = 0; i < kHubs; ++i) {
            // The input moves on by one each second and wraps from 8 to 1, so consecutive lines to
            // a hub always differ. Hub 3 gets 4 at second 0, 8 at second 4 and 1 at second 5.
            const std::string line = "route 1 " + std::to_string((second + i) % 8 + 1) + "\n";
            (void)!::write(panels[static_cast<std::size_t>(i)], line.data(), line.size());
        }
        // Sleeping until a time counted from the start keeps the time spent writing from adding up
        // over the rounds, and gives the last changes their full second before the closing
        // readings.
        std::this_thread::sleep_until(start + std::chrono::seconds(second + 1));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const auto [brokerTicks, brokerRss] = BenchProcess::Usage(brokerPid);
    const auto [hubTicks, hubRss] = BenchProcess::Usage(hubs[0]);
    std::printf("%d hubs, each front panel changing once a second, %.0f s: %zu messages to a subscriber of #\n", kHubs,
                wall, everything.Mark() - heard0);
    // Ticks over hz are CPU seconds, and those over the wall time are the share of one core: 40
    // ticks at 100 per second over 20 s make 2 %.
    std::printf("  broker: CPU %.2f %%  RSS %ld KiB (%ld KiB before)\n",
                100.0 * static_cast<double>(brokerTicks - brokerTicks0) / static_cast<double>(hz) / wall, brokerRss, brokerRss0);
    std::printf("  one hub: CPU %.2f %%  RSS %ld KiB (%ld KiB before)\n",
                100.0 * static_cast<double>(hubTicks - hubTicks0) / static_cast<double>(hz) / wall, hubRss, hubRss0);
    // The hubs go first, so none of them sees its device vanish while still running.
    for (pid_t pid : hubs)
        BenchProcess::Stop(pid);
    for (int fd : panels)
        ::close(fd);
    for (pid_t pid : sims)
        BenchProcess::Stop(pid);
    return online == kHubs;
}

// Voluntary and involuntary context switches of every thread of pid (only
// those named thread, when given): each is a wake-up.
long ContextSwitches(pid_t pid, const std::string& thread = {})
{
    long total = 0;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    // With an error code, a task directory that cannot be opened yields an empty loop instead of
    // an exception, so the total is 0. IdleWakeups relies on that in its before > 0 test.
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::string name;
        // getline drops the newline that ends comm, which the exact comparison of names needs.
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (!thread.empty() && name != thread)
            continue;
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
                total += std::atol(line.c_str() + line.find(':') + 1);
    }
    return total;
}

// Measures the same program twice against one simulator, first without MQTT and then with it, so
// the difference between the two lines is what MQTT adds.
bool IdleWakeups(MosquittoBroker& broker, const std::filesystem::path& folder)
{
    const char* secondsText = std::getenv("MQTT_IDLE_SECONDS");
    const int seconds = secondsText != nullptr ? std::max(1, std::atoi(secondsText)) : 30;
    const char* other = std::getenv("HUB_BENCH_PROGRAM");
    // The replacement program is used for this figure only; TwentyHubs always starts HUB_PROGRAM.
    const std::string program = other != nullptr ? other : HUB_PROGRAM;
    int panel = -1;
    const pid_t sim = BenchProcess::Spawn({SIM_PROGRAM, "--name", "ttyMQIDLE"}, &panel);
    std::this_thread::sleep_for(500ms);
    bool ok = true;
    for (const bool mqtt : {false, true}) {
        // Both passes name the same port, config file and shared port, so the first hub must be
        // stopped before the second starts.
        std::vector<std::string> args = {program, "--port", "ttyMQIDLE", "--listen", "127.0.0.1:0", "--config",
                                         (folder / "idle.json").string(), "--share", "ttyHUBMQIDLE"};
        if (mqtt)
            args.insert(args.end(), {"--mqtt", broker.Url(), "--id", "idle"});
        const pid_t hub = BenchProcess::Spawn(args);
        // Settled: the whole state read and, with MQTT, everything published.
        std::this_thread::sleep_for(5s);
        const long before = ContextSwitches(hub);
        // Counted apart by thread name; a hub with no thread of that name gives 0.
        const long clientBefore = ContextSwitches(hub, "hub-mqtt");
        const auto [ticks0, rss0] = BenchProcess::Usage(hub);
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const long after = ContextSwitches(hub);
        const long clientAfter = ContextSwitches(hub, "hub-mqtt");
        const auto [ticks, rss] = BenchProcess::Usage(hub);
        // Switches are totals since each thread began, so only the growth counts: 900 more over 30
        // s are 30 per second.
        const double perSecond = static_cast<double>(after - before) / wall;
        // The shared port's thread wakes whenever any program on the machine opens a pseudo-terminal.
        std::printf("idle hub, MQTT %-3s %.0f s: %.2f wake-ups per second (the MQTT client's thread %.2f), CPU %.3f %%\n",
                    mqtt ? "on" : "off", wall, perSecond, static_cast<double>(clientAfter - clientBefore) / wall,
                    100.0 * static_cast<double>(ticks - ticks0) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / wall);
        BenchProcess::Stop(hub);
        ok = ok && before > 0;
    }
    ::close(panel);
    BenchProcess::Stop(sim);
    return ok;
}

}  // namespace

int main()
{
    // Writing to a pipe or socket whose reader has gone would otherwise kill the bench; now the
    // write just fails.
    std::signal(SIGPIPE, SIG_IGN);
    HubLog::SetSink([](const std::string&) {});
    // The process id keeps benches running at the same time out of each other's files.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("mqtt-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "run");
    // A runtime directory is meant to be open to its owner alone. It is set up before the broker
    // or any hub starts.
    std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
    MosquittoBroker broker("bench");
    if (!broker.Start()) {
        std::fprintf(stderr, "mosquitto did not start\n");
        return 1;
    }
    // The figures are taken one after another on the same broker, and a failed one skips those
    // after it. The folder is removed either way.
    bool ok = IdleWakeups(broker, folder);
    ok = ok && InProcessFigures(broker, folder);
    ok = ok && TwentyHubs(broker, folder, broker.Pid());
    std::filesystem::remove_all(folder);
    return ok ? 0 : 1;
}
