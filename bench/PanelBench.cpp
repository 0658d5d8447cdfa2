// The whole panel, offscreen, against a simulated matrix at 115200 baud:
//   - time from Connect to all three pages filled, against its floor of the
//     100 ms pause, the reply's line time and the 500 ms gather;
//   - delay from a routing click to its bytes at the device, beyond the pause;
//   - CPU of the connected, idle panel over 30 s;
//   - peak memory (RSS) after a 60 s session.
// BENCH_IDLE_SECONDS and BENCH_SESSION_SECONDS shorten the two long runs.
#include "CDialog_Video_Switch.h"
#include "CMyQuilApp.h"
#include "CMyQuilDlg.h"
#include "ControlId.h"
#include "DeviceSession.h"
#include "MatrixSimulator.h"
#include "SerialPortMap.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

class OnePort : public SerialPortMap {
public:
    explicit OnePort(std::string port) : port_(std::move(port)) {}
    bool Open() override { return true; }
    bool QueryInfo(std::size_t& count, std::size_t& longest) override
    {
        count = 1;
        longest = 8;
        return true;
    }
    EntryResult EntryName(std::size_t, std::size_t, std::string& name) override
    {
        name = "sim";
        return EntryResult::Ok;
    }
    bool EntryValue(std::size_t, std::size_t, std::string& value) override
    {
        value = port_;
        return true;
    }
    void Close() override {}

private:
    std::string port_;
};

double ProcessCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

long PeakRssKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

int Seconds(const char* variable, int fallback)
{
    const char* value = std::getenv(variable);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

bool WaitFor(const std::function<bool()>& condition, int ms = 10000)
{
    return QTest::qWaitFor(condition, ms);
}

// A real event loop for a while: it sleeps until something happens, where
// QTest::qWait wakes every few milliseconds and would be measured as well.
void RunEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    char folder[] = "/tmp/quil-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return 1;
    ::setenv("XDG_RUNTIME_DIR", folder, 1);

    CMyQuilApp app(argc, argv);
    MatrixSimulator sim;
    if (!sim.Start())
        return 1;
    const auto sessionStart = Clock::now();
    DeviceSession session;
    OnePort ports(sim.PortName());
    CMyQuilDlg window(session, ports);
    window.show();
    auto* connect = ControlId::Get<QPushButton>(&window, CMyQuilDlg::kConnect);

    // Connect to filled, five times.
    constexpr double kReplyBytes = 111;  // the answer to the status request for everything
    const double floorMs = 100 + kReplyBytes * 10 * 1000 / 115200 + 500;
    std::vector<double> filled;
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        connect->click();
        if (!WaitFor([&] { return session.flags.initialDataDone.IsRaised(); }))
            return 1;
        // The pages are filled just before the name request and its 300 ms of pauses.
        filled.push_back(Ms(Clock::now() - start).count() - 300);
        WaitFor([&] { return session.flags.nameReplied.IsRaised(); });
        if (run < 4)
            connect->click();
    }
    std::sort(filled.begin(), filled.end());
    std::printf("connect to pages filled: median %.0f ms, worst %.0f ms; floor %.0f ms (over by %.0f ms)\n",
                filled[2], filled[4], floorMs, filled[2] - floorMs);

    // Click to bytes at the device, beyond the 100 ms pause.
    QWidget* routing = window.Page(0);
    std::vector<double> delays;
    for (int i = 0; i < 20; ++i) {
        const int output = i % 8 + 1;
        const int input = (i * 3) % 8 + 1;
        const std::size_t before = sim.CommandLog().size();
        Clock::time_point arrived;
        std::thread watcher([&] {
            sim.WaitForCommands(before + 1, std::chrono::seconds(5));
            arrived = Clock::now();
        });
        const auto clicked = Clock::now();
        ControlId::Get<QAbstractButton>(routing, CDialog_Video_Switch::kFirstRadio + 8 * (output - 1) + input - 1)
            ->click();
        watcher.join();
        delays.push_back(Ms(arrived - clicked).count() - 100);
        QTest::qWait(50);
    }
    std::sort(delays.begin(), delays.end());
    std::printf("routing click to bytes at the device beyond the pause: median %.2f ms, worst %.2f ms\n",
                delays[delays.size() / 2], delays.back());

    // Connected and idle.
    const int idleSeconds = Seconds("BENCH_IDLE_SECONDS", 30);
    QTest::qWait(1000);
    const double cpuBefore = ProcessCpuSeconds();
    const auto idleStart = Clock::now();
    RunEventLoopFor(idleSeconds * 1000);
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - idleStart).count();
    std::printf("connected and idle for %.0f s: CPU %.3f %% of one core\n", wall, 100 * cpu / wall);

    // The rest of the session, then the peak.
    const int sessionSeconds = Seconds("BENCH_SESSION_SECONDS", 60);
    const auto sessionEnd = sessionStart + std::chrono::seconds(sessionSeconds);
    if (Clock::now() < sessionEnd)
        RunEventLoopFor(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(sessionEnd - Clock::now()).count()));
    std::printf("peak RSS after a %d s session: %.1f MB\n", sessionSeconds, PeakRssKb() / 1024.0);

    connect->click();
    sim.Stop();
    std::filesystem::remove_all(folder);
    return 0;
}
