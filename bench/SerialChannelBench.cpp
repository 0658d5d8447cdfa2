// The serial channel on a pseudo-terminal: the CPU time an open channel costs
// while the line is quiet, and how late a receive notification comes beyond
// its 500 ms gathering pause.
#include "MySerialPortComm.h"
#include "Protocol.h"
#include "PtyPair.h"
#include "ReceiveAnnouncements.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kIdleWindow = std::chrono::seconds(10);

// Sums the CPU time of every thread in the process, so work the channel does on a thread of its
// own counts too.
double ProcessCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// An open channel on a pseudo-terminal whose notifications are counted.
struct ListeningChannel {
    PtyPair pty;
    MySerialPortComm channel;
    ReceiveAnnouncements announcements;

    bool Open()
    {
        // The path is asked for only once the pseudo-terminal is known to be valid, and the sink
        // is set only on an open channel.
        if (!pty.Valid() || !channel.OpenChannel(pty.SlavePath(), 115200))
            return false;
        channel.SetNotifyWindow(announcements.Sink());
        return true;
    }
};

// Arg 0: nothing received. Arg 1: a reply was announced and left unread.
void BM_IdleChannelCpu(benchmark::State& state)
{
    ListeningChannel line;
    if (!line.Open()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    auto& [pty, channel, announcements] = line;
    // The reply is never read from the channel, so the whole idle window runs with its bytes still
    // waiting.
    if (state.range(0) == 1) {
        Clock::time_point when;
        if (!pty.Write("#Type:HDMI 2.0 8x8 Matrix\r\n") || !announcements.WaitPast(0, std::chrono::seconds(2), &when)) {
            state.SkipWithError("no notification");
            return;
        }
    }
    double percent = 0;
    for (auto _ : state) {
        const double cpuBefore = ProcessCpuSeconds();
        const auto start = Clock::now();
        // This thread sleeps and uses next to no CPU, so what is measured belongs to the rest of
        // the process.
        std::this_thread::sleep_for(kIdleWindow);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        // Divides by the measured time, not the nominal window, as a sleep may run over: 0.05 s of
        // CPU in 10 s gives 0.5.
        percent = 100.0 * (ProcessCpuSeconds() - cpuBefore) / wall;
        state.SetIterationTime(wall);
    }
    state.counters["cpu_percent_of_one_core"] = percent;
}
BENCHMARK(BM_IdleChannelCpu)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Iteration time: how long after the 500 ms pause the notification came.
void BM_NotificationDelayBeyondPause(benchmark::State& state)
{
    ListeningChannel line;
    if (!line.Open()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    auto& [pty, channel, announcements] = line;
    std::vector<char> buffer(protocol::kReceiveBufferSize);
    std::vector<double> extra;
    for (auto _ : state) {
        // The count is taken before the write, so a notification that comes at once is still past
        // it.
        const int seen = announcements.Count();
        const auto sent = Clock::now();
        Clock::time_point when;
        if (!pty.Write("master>>" + std::string(56, 'x')) || !announcements.WaitPast(seen, std::chrono::seconds(2), &when)) {
            state.SkipWithError("no notification");
            return;
        }
        // The clock starts before the write, so the pause is part of the span: a notification
        // after 503 ms, with a pause of 500, leaves 3 ms.
        const double beyond = std::chrono::duration<double>(when - sent).count() - protocol::kReceiveGatherMs / 1000.0;
        extra.push_back(beyond * 1000.0);
        // An early notification gives a negative value; the iteration time is held at zero, while
        // the counters keep the signed figure.
        state.SetIterationTime(std::max(beyond, 0.0));
        // Takes the 64 bytes out, so the next round does not start with this one's text unread.
        // Manual timing keeps this read out of the result.
        channel.ReadAvailable(buffer.data(), protocol::kReceiveCapacity);
    }
    double sum = 0;
    for (double ms : extra)
        sum += ms;
    state.counters["mean_ms_beyond_pause"] = sum / static_cast<double>(extra.size());
    state.counters["max_ms_beyond_pause"] = *std::max_element(extra.begin(), extra.end());
}
BENCHMARK(BM_NotificationDelayBeyondPause)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
