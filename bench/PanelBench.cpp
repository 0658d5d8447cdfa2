// The whole panel, offscreen, against a simulated matrix at 115200 baud:
//   - time from Connect to the pages painted with what the device holds,
//     against its floor: the 100 ms pause, the reply's first byte, then the
//     500 ms gather, which overlaps the rest of the reply's line time;
//   - time from a pulled port plugged in again to its first status request at
//     the device and to all three pages filled again;
//   - delay from a routing click to its bytes at the device, beyond the pause,
//     and to its number box repainted;
//   - the longest the UI thread stalls during a burst of 20 routing clicks;
//   - Disconnect with five routing clicks queued to the port closed, and the
//     longest UI-thread stall meanwhile;
//   - CPU of the connected, idle panel over 30 s;
//   - peak memory (RSS) after a 60 s session.
// BENCH_IDLE_SECONDS and BENCH_SESSION_SECONDS shorten the two long runs.
#include "CDialog_Video_Switch.h"
#include "CMyQuilApp.h"
#include "CMyQuilDlg.h"
#include "ControlId.h"
#include "DeviceSession.h"
#include "MatrixSimulator.h"
#include "PanelRig.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace rig;
using namespace std::chrono_literals;

// The peak resident memory of the process so far, in kB (VmHWM).
long PeakRssKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// The longest gap between ticks of a 1 ms timer on the UI thread while it
// runs: how long the operator's window could not answer. Restart() begins a
// new gap without forgetting the worst so far.
class StallProbe {
public:
    StallProbe()
    {
        ticker_.setInterval(1);
        QObject::connect(&ticker_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            worstMs_ = std::max(worstMs_, Ms(now - lastTick_).count());
            lastTick_ = now;
        });
        Restart();
        ticker_.start();
    }
    void Restart() { lastTick_ = Clock::now(); }
    void Stop() { ticker_.stop(); }
    double WorstMs() const { return worstMs_; }

private:
    QTimer ticker_;
    Clock::time_point lastTick_{};
    double worstMs_ = 0;
};

// The first time a line box is painted showing text after Arm(): the moment
// the operator sees what was put in it.
class PaintProbe : public QObject {
public:
    explicit PaintProbe(QLineEdit* box) : box_(box) { box_->installEventFilter(this); }
    void Arm() { painted_ = {}; armed_ = true; }
    bool Painted() const { return !armed_; }
    Clock::time_point At() const { return painted_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (armed_ && watched == box_ && event->type() == QEvent::Paint && !box_->text().isEmpty()) {
            painted_ = Clock::now();
            armed_ = false;
        }
        return false;
    }

private:
    QLineEdit* box_;
    bool armed_ = false;
    Clock::time_point painted_{};
};

}  // namespace

int main(int argc, char** argv)
{
    PanelOnSimulator panel(argc, argv);
    const auto sessionStart = Clock::now();
    if (!panel.Start())
        return 1;
    MatrixSimulator& sim = panel.sim;
    DeviceSession& session = *panel.session;
    CMyQuilDlg& window = *panel.window;
    auto* connect = ControlId::Get<QPushButton>(&window, CMyQuilDlg::kConnect);

    // Connect to the pages painted, five times. The routing page is the one
    // in view; its first number box is emptied before each Connect so that
    // its fill shows as a paint.
    QWidget* routing = window.Page(0);
    auto* firstBox = ControlId::Get<QLineEdit>(routing, CDialog_Video_Switch::kFirstNumberBox);
    PaintProbe firstBoxPaint(firstBox);
    constexpr double kReplyBytes = 111;  // the answer to the status request for everything
    const double oldFloorMs = 100 + kReplyBytes * 10 * 1000 / 115200 + 500;
    const double floorMs = 100 + 10.0 * 1000 / 115200 + 500;
    std::vector<double> filled;
    for (int run = 0; run < 5; ++run) {
        firstBox->clear();
        RunEventLoopFor(50ms);
        firstBoxPaint.Arm();
        const auto start = Clock::now();
        connect->click();
        if (!WaitFor([&] { return firstBoxPaint.Painted(); }, 10s))
            return 1;
        filled.push_back(Ms(firstBoxPaint.At() - start).count());
        if (!WaitFor([&] { return session.Flags().initialDataDone.IsRaised(); }, 10s))
            return 1;
        WaitFor([&] { return session.Flags().nameReplied.IsRaised(); }, 10s);
        if (run < 4)
            connect->click();
    }
    std::sort(filled.begin(), filled.end());
    std::printf("connect to pages painted: median %.0f ms, worst %.0f ms; floor %.0f ms, the gather overlapping the "
                "reply (over by %.0f ms; %.0f ms with the gather after the whole reply)\n",
                filled[2], filled[4], floorMs, filled[2] - floorMs, oldFloorMs);

    // Pulled and plugged in again, five times: the panel reconnects by itself.
    {
        BoxCounter boxes;  // the one box of each pull, answered at once
        const std::string port = sim.PortName();
        std::vector<double> reopened;
        std::vector<double> refilled;
        for (int run = 0; run < 5; ++run) {
            const std::size_t boxesBefore = boxes.Texts().size();
            sim.Stop();
            if (!WaitFor([&] { return boxes.Texts().size() > boxesBefore; }, 10s))
                return 1;
            sim.ClearCommandLog();
            Clock::time_point firstRequest{};
            std::thread watcher([&] {
                if (sim.WaitForCommands(1, std::chrono::seconds(10)))
                    firstRequest = Clock::now();
            });
            const auto plugged = Clock::now();
            if (!sim.Start(port)) {
                watcher.join();
                return 1;
            }
            // The flags are lowered when the port is opened again, before the
            // first request, so once the device has heard one they are the new
            // connection's.
            const bool live = WaitFor(
                [&] { return !sim.CommandLog().empty() && session.Flags().initialDataDone.IsRaised(); }, 10s);
            const auto done = Clock::now();
            watcher.join();
            if (!live)
                return 1;
            reopened.push_back(Ms(firstRequest - plugged).count() - 100);
            refilled.push_back(Ms(done - plugged).count());
            WaitFor([&] { return session.Flags().nameReplied.IsRaised(); }, 10s);
        }
        std::sort(reopened.begin(), reopened.end());
        std::sort(refilled.begin(), refilled.end());
        std::printf("plug to port open again (first request at the device less its 100 ms pause): median %.1f ms, "
                    "worst %.1f ms\n",
                    reopened[2], reopened[4]);
        std::printf("plug to pages filled again: median %.0f ms, worst %.0f ms; floor %.0f ms\n", refilled[2],
                    refilled[4], floorMs);
    }

    // Click to bytes at the device, beyond the 100 ms pause, and to the
    // clicked output's number box repainted.
    std::vector<double> delays;
    std::vector<double> repaints;
    for (int i = 0; i < 20; ++i) {
        const int output = i % 8 + 1;
        const int input = (i * 3) % 8 + 1;
        const std::size_t before = sim.CommandLog().size();
        Clock::time_point arrived;
        std::thread watcher([&] {
            sim.WaitForCommands(before + 1, std::chrono::seconds(5));
            arrived = Clock::now();
        });
        auto* box = ControlId::Get<QLineEdit>(routing, CDialog_Video_Switch::kFirstNumberBox + output - 1);
        box->clear();
        RunEventLoopFor(20ms);
        PaintProbe boxPaint(box);
        boxPaint.Arm();
        const auto clicked = Clock::now();
        ControlId::Get<QAbstractButton>(routing, CDialog_Video_Switch::kFirstRadio + 8 * (output - 1) + input - 1)
            ->click();
        WaitFor([&] { return boxPaint.Painted(); }, 5s);
        repaints.push_back(Ms(boxPaint.At() - clicked).count());
        watcher.join();
        delays.push_back(Ms(arrived - clicked).count() - 100);
        RunEventLoopFor(50ms);
    }
    std::sort(delays.begin(), delays.end());
    std::sort(repaints.begin(), repaints.end());
    std::printf("routing click to bytes at the device beyond the pause: median %.2f ms, worst %.2f ms\n",
                delays[delays.size() / 2], delays.back());
    std::printf("routing click to its number box repainted: median %.1f ms, worst %.1f ms\n",
                repaints[repaints.size() / 2], repaints.back());

    // A burst of 20 routing clicks, 10 ms apart: the longest gap between
    // ticks of a 1 ms timer on the UI thread until the device has them all.
    {
        const std::size_t before = sim.CommandLog().size();
        StallProbe stalls;
        for (int i = 0; i < 20; ++i)
            QTimer::singleShot(10 * i, routing, [routing, i] {
                ControlId::Get<QAbstractButton>(routing, CDialog_Video_Switch::kFirstRadio + 8 * (i % 8) + (i * 5) % 8)
                    ->click();
            });
        stalls.Restart();
        const bool all = WaitFor([&] { return sim.CommandLog().size() >= before + 20; }, 10s);
        stalls.Stop();
        std::printf("burst of 20 routing clicks: worst UI-thread stall %.0f ms%s\n", stalls.WorstMs(),
                    all ? "" : " (not all commands arrived)");
    }

    // Disconnect with five routing clicks still queued, five times: the port
    // closes once all five are on the line, each after its pause (about 5 x
    // 100 ms from the first click), and the UI thread keeps ticking meanwhile.
    {
        std::vector<double> closed;
        double worstGapMs = 0;
        for (int run = 0; run < 5; ++run) {
            const std::size_t before = sim.CommandLog().size();
            StallProbe stalls;
            RunEventLoopFor(20ms);
            const auto clicked = Clock::now();
            for (int i = 0; i < 5; ++i)
                ControlId::Get<QAbstractButton>(routing, CDialog_Video_Switch::kFirstRadio + 8 * i + (run + i) % 8)
                    ->click();
            // The stall counted is the Disconnect's and the drain's, not that of
            // the five clicks handled here in one go.
            stalls.Restart();
            connect->click();
            if (!WaitFor([&] { return !session.IsOpen(); }, 5s))
                return 1;
            closed.push_back(Ms(Clock::now() - clicked).count());
            stalls.Stop();
            worstGapMs = std::max(worstGapMs, stalls.WorstMs());
            // The device reads the last one after the close, as a device would.
            if (!WaitFor([&] { return sim.CommandLog().size() >= before + 5; }, 2s)) {
                std::printf("disconnect with 5 queued clicks: only %zu of them reached the device\n",
                            sim.CommandLog().size() - before);
                return 1;
            }
            connect->click();
            if (!WaitFor([&] { return session.Flags().initialDataDone.IsRaised(); }, 10s))
                return 1;
            WaitFor([&] { return session.Flags().nameReplied.IsRaised(); }, 10s);
        }
        std::sort(closed.begin(), closed.end());
        std::printf("disconnect with 5 queued clicks to port closed (from the first click): median %.0f ms, worst "
                    "%.0f ms; floor 500 ms; worst UI-thread stall from the Disconnect on %.1f ms\n",
                    closed[2], closed[4], worstGapMs);
    }

    // Connected and idle.
    const int idleSeconds = Seconds("BENCH_IDLE_SECONDS", 30);
    RunEventLoopFor(1s);
    const double cpuBefore = CpuSeconds();
    const auto idleStart = Clock::now();
    RunEventLoopFor(std::chrono::seconds(idleSeconds));
    const double cpu = CpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - idleStart).count();
    std::printf("connected and idle for %.0f s: CPU %.3f %% of one core\n", wall, 100 * cpu / wall);

    // The rest of the session, then the peak.
    const int sessionSeconds = Seconds("BENCH_SESSION_SECONDS", 60);
    const auto sessionEnd = sessionStart + std::chrono::seconds(sessionSeconds);
    if (Clock::now() < sessionEnd)
        RunEventLoopFor(std::chrono::ceil<std::chrono::milliseconds>(sessionEnd - Clock::now()));
    std::printf("peak RSS after a %d s session: %.1f MB\n", sessionSeconds, PeakRssKb() / 1024.0);

    connect->click();
    sim.Stop();
    return 0;
}
