// The whole panel, offscreen, at its top baud (260800) while the simulated
// matrix floods it with full status replies back to back, about 26 kB a
// second, for FLOOD_SECONDS (default 60). Reported and checked:
//   - the UI thread's delay in handling a posted event (worst and 99th
//     percentile; the worst at most 50 ms);
//   - resident memory 10 s into the flood and at its end (growth at most 2 MB);
//   - the pages showing the device's state once the flood is over;
//   - no message box.
// The simulator runs in the same process, so the memory figures include it.
// Exits 1 when a check fails.
#include "CDialog_Video_Switch.h"
#include "CMyQuilApp.h"
#include "CMyQuilDlg.h"
#include "ControlId.h"
#include "DeviceSession.h"
#include "MatrixSimulator.h"
#include "PanelRig.h"
#include "PosixSerialDevice.h"

#include <QPushButton>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using rig::Clock;

constexpr unsigned kTopBaud = 260800;
constexpr auto kFirstRssAt = 10s;
constexpr long kRssGrowthLimitKb = 2048;
constexpr double kDelayLimitMs = 50;

// The panel's own port, counting what the panel reads from it, so the figures
// show how much of the flood it took in.
class CountingDevice : public PosixSerialDevice {
public:
    ssize_t Read(void* buffer, std::size_t count) override
    {
        const ssize_t got = PosixSerialDevice::Read(buffer, count);
        if (got > 0)
            bytes += static_cast<std::size_t>(got);
        return got;
    }
    std::atomic<std::size_t> bytes{0};
};

qsizetype RoutingShows(const CMyQuilDlg& window)
{
    return static_cast<const CDialog_Video_Switch*>(window.Page(0))->LogValue().count(QStringLiteral("refresh succeeded"));
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = std::max(rig::Seconds("FLOOD_SECONDS", 60), 11);
    rig::PanelOnSimulator panel(argc, argv);
    rig::BoxCounter boxes;
    auto device = std::make_unique<CountingDevice>();
    CountingDevice& counting = *device;
    if (!panel.Start(std::move(device)))
        return 1;
    MatrixSimulator& sim = panel.sim;
    CMyQuilDlg& window = *panel.window;
    auto* baudList = ControlId::Get<QComboBox>(&window, CMyQuilDlg::kBaudList);
    const int top = baudList->findText(QString::number(kTopBaud));
    if (top < 0) {
        std::fprintf(stderr, "no %u in the baud list\n", kTopBaud);
        return 1;
    }
    baudList->setCurrentIndex(top);
    if (!panel.GoLive())
        return 1;
    std::printf("flood: %d s at %u baud (the simulator paces at %u), load average %.1f at the start\n", seconds,
                kTopBaud, sim.LineBaud(), rig::LoadAverage());
    std::fflush(stdout);

    rig::UiDelayProbe probe;
    probe.Start();
    const qsizetype showsBefore = RoutingShows(window);
    const std::size_t bytesBefore = counting.bytes;
    const double cpuAtStart = rig::CpuSeconds();
    const auto start = Clock::now();
    sim.SetFaults({.flood = true});

    rig::RunEventLoopFor(std::chrono::ceil<std::chrono::milliseconds>(start + kFirstRssAt - Clock::now()));
    const long firstKb = rig::RssKb();
    long peakKb = firstKb;
    QTimer rssTimer;
    QObject::connect(&rssTimer, &QTimer::timeout, [&] { peakKb = std::max(peakKb, rig::RssKb()); });
    rssTimer.start(1s);
    rig::RunEventLoopFor(std::chrono::ceil<std::chrono::milliseconds>(start + std::chrono::seconds(seconds) - Clock::now()));
    rssTimer.stop();
    const long endKb = rig::RssKb();
    peakKb = std::max(peakKb, endKb);
    const double cpu = rig::CpuSeconds() - cpuAtStart;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const qsizetype shows = RoutingShows(window) - showsBefore;
    const std::size_t bytes = counting.bytes - bytesBefore;

    // Once the flood stops, what is still on the way arrives and the pages settle.
    sim.SetFaults({});
    rig::RunEventLoopFor(2500ms);
    probe.Stop();
    const std::vector<std::string> differences = rig::PageDifferences(window, sim.State());

    std::printf("the panel read %.0f kB, %.1f kB/s (the line carries at most %.1f kB/s)\n",
                static_cast<double>(bytes) / 1000, static_cast<double>(bytes) / 1000 / wall,
                static_cast<double>(kTopBaud) / 10 / 1000);
    std::printf("routing page refreshed %lld times in %.0f s; CPU %.1f %% of one core (panel and simulator); "
                "load average %.1f at the end\n",
                static_cast<long long>(shows), wall, 100 * cpu / wall, rig::LoadAverage());
    std::printf("RSS (panel and simulator): %.2f MB at %lld s, %.2f MB at the end, most %.2f MB: growth %ld kB "
                "(limit %ld kB)\n",
                static_cast<double>(firstKb) / 1024, static_cast<long long>(kFirstRssAt.count()),
                static_cast<double>(endKb) / 1024, static_cast<double>(peakKb) / 1024, peakKb - firstKb,
                kRssGrowthLimitKb);
    probe.Print(kDelayLimitMs);
    rig::PrintPagesAndBoxes("pages after the flood", "the device's state", differences, boxes);

    rig::Checks check;
    check(sim.LineBaud() == kTopBaud, "the line is not at the top baud");
    check(shows > 0, "the pages showed nothing of the flood");
    check(peakKb - firstKb <= kRssGrowthLimitKb, "memory grew by more than 2 MB during the flood");
    check(probe.Count() > 0 && probe.Worst() <= kDelayLimitMs, "the UI thread took longer than 50 ms for a posted event");
    check(differences.empty(), "the pages do not show the device's state");
    check(boxes.Texts().empty(), "a message box came up");

    ControlId::Get<QPushButton>(&window, CMyQuilDlg::kConnect)->click();
    sim.Stop();
    return check.Passed() ? 0 : 1;
}
