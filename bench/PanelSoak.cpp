// The whole panel, offscreen, connected for a long time to a simulated matrix
// whose front panel changes something every 200 ms, in turn the routing, an
// EDID mode, the network settings and the name, so each kind changes every
// 800 ms: more than a 500 ms gather apart, and a name line often shares a
// chunk with a frame. It checks that
//   - resident memory after the first minute grows by at most 2 MB (the
//     routing log filling up to the lines it keeps, about 14 minutes in at a
//     routing report every 800 ms, takes some 0.75 MB of it, the
//     document's own cost of about 0.7 kB a line);
//   - once that log is full, the heap in use grows by at most 512 kB (its
//     document keeps the text of dropped lines for a while, and nothing else
//     has room left to fill);
//   - the pages end on the device's final state;
//   - the UI thread handles a posted event within 50 ms throughout;
//   - no message box came up.
// The simulator runs in the same process, so the memory figures include it.
// It prints resident memory and the heap in use every 10 s, and at the end
// both at one minute and at the end, their difference, and their slopes from
// when the routing log was full.
// SOAK_SECONDS sets the length (default 600). Exits 1 when a check fails.
#include "CMyQuilApp.h"
#include "CDialog_Video_Switch.h"
#include "CMyQuilDlg.h"
#include "ControlId.h"
#include "DeviceSession.h"
#include "GbkCodec.h"
#include "MatrixSimulator.h"
#include "PanelRig.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using rig::Clock;

constexpr auto kChangeEvery = 200ms;
constexpr auto kSettle = 2500ms;  // gather, read and show of the last change, with slack
constexpr auto kRssEvery = 10s;
constexpr long kRssGrowthLimitKb = 2048;
// The routing log's document keeps the text of dropped lines until they add
// up to some 48k characters (about 20 minutes of routing reports) and then
// compacts it, so the heap swings by some 100 to 200 kB while the log is full.
// Resident memory swings a little more, as the allocator keeps freed blocks.
constexpr long kHeapGrowthOnceFullLimitKb = 512;
constexpr double kDelayLimitMs = 50;

// Change number n on the device's front panel; every one changes something, or
// the device would report nothing.
void FrontPanelChange(MatrixSimulator& sim, int n, std::mt19937& random)
{
    const auto pick = [&](int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); };
    const int round = n / 4;
    switch (n % 4) {
    case 0: {
        const int output = pick(8);
        const int step = 1 + pick(7);
        sim.FrontPanel([&](MatrixState& s) { s.routing[output] = static_cast<std::uint8_t>((s.routing[output] + step) % 8); });
        break;
    }
    case 1: {
        const int input = pick(8);
        const int step = 1 + pick(11);
        static constexpr std::uint8_t kOptions[] = {0x02, 0x00, 0x82};
        const std::uint8_t options = kOptions[pick(3)];
        sim.FrontPanel([&](MatrixState& s) {
            s.edid[input] = {static_cast<std::uint8_t>((s.edid[input].mode + step) % 12), options};
        });
        break;
    }
    case 2:
        sim.FrontPanel([&](MatrixState& s) {
            s.net.ip = {10, static_cast<std::uint8_t>(round / 250 % 256), static_cast<std::uint8_t>(round % 250), 20};
            s.net.mask = round % 2 == 0 ? std::array<std::uint8_t, 4>{255, 255, 255, 0} : std::array<std::uint8_t, 4>{255, 255, 0, 0};
            s.net.gw = {10, s.net.ip[1], s.net.ip[2], 1};
            s.net.dhcp = round % 5 == 4 ? 1 : 0;
        });
        break;
    default: {
        const std::string utf8 = (round % 2 == 0 ? "Soak " : "会议室 ") + std::to_string(round);
        const std::string name = GbkCodec::Encode(utf8).value_or("Soak");
        sim.FrontPanel([&](MatrixState& s) { s.name = name; });
        break;
    }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = rig::Seconds("SOAK_SECONDS", 600);
    rig::PanelOnSimulator panel(argc, argv);
    rig::BoxCounter boxes;
    if (!panel.Start())
        return 1;
    MatrixSimulator& sim = panel.sim;
    CMyQuilDlg& window = *panel.window;
    auto* connect = ControlId::Get<QPushButton>(&window, CMyQuilDlg::kConnect);

    // The connection itself holds the UI thread for the name request's pauses,
    // so the probe starts after it.
    if (!panel.GoLive())
        return 1;
    std::printf("soak: %d s, a front-panel change every %lld ms, load average %.1f at the start\n", seconds,
                static_cast<long long>(kChangeEvery.count()), rig::LoadAverage());
    std::fflush(stdout);

    rig::UiDelayProbe probe;
    probe.Start(std::chrono::seconds(seconds));
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    const double cpuAtStart = rig::CpuSeconds();

    // The front panel, on a thread of its own so a slow UI thread cannot slow it.
    std::atomic<int> changes{0};
    std::atomic<bool> changesDone{false};
    std::jthread frontPanel([&] {
        std::mt19937 random(20261215);
        for (int n = 0;; ++n) {
            const auto due = start + n * kChangeEvery;
            if (due >= end)
                break;
            std::this_thread::sleep_until(due);
            FrontPanelChange(sim, n, random);
            changes = n + 1;
        }
        changesDone = true;
    });

    // Memory every 10 s; the value at one minute is the base (half the run when shorter).
    const auto baseAt = std::min<std::chrono::seconds>(60s, std::chrono::seconds(seconds / 2));
    struct Sample {
        double at;
        long kb;
        long heapKb;
        int logBlocks;
    };
    // What the program holds on the heap, as against what the allocator keeps.
    const auto heapInUseKb = [] {
        const struct mallinfo2 info = ::mallinfo2();
        return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
    };
    const auto* routingLog = ControlId::Get<QPlainTextEdit>(window.Page(0), CDialog_Video_Switch::kLog);
    std::vector<Sample> rss;
    rss.reserve(static_cast<std::size_t>(seconds / kRssEvery.count()) + 10);
    long baseKb = -1, baseHeapKb = -1;
    double baseSampleAt = 0;
    QTimer rssTimer;
    QObject::connect(&rssTimer, &QTimer::timeout, [&] {
        const double at = std::chrono::duration<double>(Clock::now() - start).count();
        rss.push_back({at, rig::RssKb(), heapInUseKb(), routingLog->blockCount()});
        if (baseKb < 0 && at + 0.5 >= static_cast<double>(baseAt.count())) {
            baseKb = rss.back().kb;
            baseHeapKb = rss.back().heapKb;
            baseSampleAt = at;
        }
        std::printf("  %5.0f s  RSS %7.2f MB  heap in use %7.2f MB  changes %5d  routing log %4d lines\n", at,
                    static_cast<double>(rss.back().kb) / 1024, static_cast<double>(rss.back().heapKb) / 1024,
                    changes.load(), rss.back().logBlocks - 1);
        std::fflush(stdout);
    });
    rssTimer.start(kRssEvery);

    rig::RunEventLoopFor(std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()));
    rig::WaitFor([&] { return changesDone.load(); }, 5s);
    rig::RunEventLoopFor(kSettle);
    rssTimer.stop();
    probe.Stop();
    const double cpu = rig::CpuSeconds() - cpuAtStart;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const long endKb = rig::RssKb();
    const long endHeapKb = heapInUseKb();
    const MatrixState device = sim.State();
    const std::vector<std::string> differences = rig::PageDifferences(window, device);

    long peakAfterBase = baseKb;
    for (const Sample& sample : rss)
        if (sample.at >= baseSampleAt)
            peakAfterBase = std::max(peakAfterBase, sample.kb);
    peakAfterBase = std::max(peakAfterBase, endKb);
    const long growth = peakAfterBase - baseKb;

    // From when the routing log held all its lines (its document has one empty
    // block after the last line): the heap's growth, and both straight-line
    // slopes fitted to the samples.
    std::vector<Sample> full;
    for (const Sample& sample : rss)
        if (sample.logBlocks > CDialog_Video_Switch::kLogLineLimit)
            full.push_back(sample);
    long heapMostOnceFull = full.empty() ? 0 : full.front().heapKb;
    for (const Sample& sample : full)
        heapMostOnceFull = std::max(heapMostOnceFull, sample.heapKb);
    const long heapGrowthOnceFull = full.empty() ? 0 : std::max(heapMostOnceFull, endHeapKb) - full.front().heapKb;
    const auto slopePer10Min = [&](long Sample::*kb) {
        double sumT = 0, sumKb = 0, sumTT = 0, sumTKb = 0;
        const auto count = static_cast<double>(full.size());
        for (const Sample& sample : full) {
            const double t = sample.at - full.front().at, value = static_cast<double>(sample.*kb);
            sumT += t;
            sumKb += value;
            sumTT += t * t;
            sumTKb += t * value;
        }
        const double spread = count * sumTT - sumT * sumT;
        return spread > 0 ? (count * sumTKb - sumT * sumKb) / spread * 600 : 0.0;
    };

    std::printf("front-panel changes: %d in %.0f s; CPU %.1f %% of one core (panel and simulator); load average %.1f "
                "at the end\n",
                changes.load(), wall, 100 * cpu / wall, rig::LoadAverage());
    std::printf("RSS (panel and simulator): %.2f MB at %.0f s, %.2f MB at the end (%+ld kB), most %.2f MB since %.0f s: "
                "growth %ld kB (limit %ld kB)\n",
                static_cast<double>(baseKb) / 1024, baseSampleAt, static_cast<double>(endKb) / 1024, endKb - baseKb,
                static_cast<double>(peakAfterBase) / 1024, baseSampleAt, growth, kRssGrowthLimitKb);
    std::printf("heap in use: %.2f MB at %.0f s, %.2f MB at the end (%+ld kB)\n", static_cast<double>(baseHeapKb) / 1024,
                baseSampleAt, static_cast<double>(endHeapKb) / 1024, endHeapKb - baseHeapKb);
    if (full.empty())
        std::printf("the routing log did not fill up to its %d lines\n", CDialog_Video_Switch::kLogLineLimit);
    else
        std::printf("once the routing log was full (%.0f s, %.0f min of samples): heap in use grew %ld kB (limit %ld kB); "
                    "slopes: RSS %+.1f kB, heap in use %+.1f kB per 10 min\n",
                    full.front().at, (full.back().at - full.front().at) / 60, heapGrowthOnceFull,
                    kHeapGrowthOnceFullLimitKb, slopePer10Min(&Sample::kb), slopePer10Min(&Sample::heapKb));
    probe.Print(kDelayLimitMs);
    rig::PrintPagesAndBoxes("pages against the device's final state", "the same", differences, boxes);

    rig::Checks check;
    check(baseKb > 0 && growth <= kRssGrowthLimitKb, "memory grew by more than 2 MB after the first minute");
    check(heapGrowthOnceFull <= kHeapGrowthOnceFullLimitKb,
          "the heap in use grew by more than 512 kB once the routing log was full");
    check(probe.Count() > 0 && probe.Worst() <= kDelayLimitMs, "the UI thread took longer than 50 ms for a posted event");
    check(differences.empty(), "the pages do not show the device's final state");
    check(boxes.Texts().empty(), "a message box came up");
    check(changesDone.load(), "the front panel did not finish its changes");

    connect->click();
    sim.Stop();
    std::printf("%s\n", check.Passed() ? "soak passed" : "soak FAILED");
    return check.Passed() ? 0 : 1;
}
