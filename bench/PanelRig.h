#pragma once
// What the long whole-panel runs share: the simulator and the panel on its
// port, a port list holding only the simulated port, a private port folder, the process's memory, a probe of how long the UI
// thread takes to handle a posted event, a stand-in for message boxes, and the
// pages read back for comparison with the device.
//
// The panel and the in-process simulator share the process, so every memory
// figure covers both.

#include "CDialog_EDID.h"
#include "CDialog_IP_Config.h"
#include "CDialog_Video_Switch.h"
#include "CMyQuilApp.h"
#include "CMyQuilDlg.h"
#include "ControlId.h"
#include "DeviceSession.h"
#include "DottedQuad.h"
#include "GbkCodec.h"
#include "IpAddressEdit.h"
#include "MatrixSimulator.h"
#include "MatrixState.h"
#include "MessageBoxService.h"
#include "SerialPortMap.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QTimer>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace rig {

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

// The simulator publishes its port under XDG_RUNTIME_DIR; a folder of our own
// keeps a run from meeting another one's ports. Removed at the end.
class PrivateRuntimeFolder {
public:
    PrivateRuntimeFolder()
    {
        if (::mkdtemp(path_) != nullptr)
            ::setenv("XDG_RUNTIME_DIR", path_, 1);
        else
            path_[0] = '\0';
    }
    ~PrivateRuntimeFolder()
    {
        if (path_[0] != '\0')
            std::filesystem::remove_all(path_);
    }
    bool Made() const { return path_[0] != '\0'; }

private:
    char path_[32] = "/tmp/quil-bench-XXXXXX";
};

// Resident memory now, in kB (VmRSS).
inline long RssKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// The machine's 1-minute load average: delays on a busy shared machine are
// the scheduler's as much as the panel's, so the figures come with it.
inline double LoadAverage()
{
    std::ifstream file("/proc/loadavg");
    double load = -1;
    file >> load;
    return load;
}

inline double CpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

inline int Seconds(const char* variable, int fallback)
{
    const char* value = std::getenv(variable);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// A real event loop for a while: it sleeps until something happens, where
// QTest::qWait wakes every few milliseconds and would be measured as well.
inline void RunEventLoopFor(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the condition holds, looking every 20 ms; false
// after the time. For the set-up only, never while the probe measures.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds time)
{
    const auto end = Clock::now() + time;
    while (!condition()) {
        if (Clock::now() >= end)
            return false;
        RunEventLoopFor(std::chrono::milliseconds(20));
    }
    return true;
}

// A thread posts an event to the UI thread about every 100 ms, stamped with
// its post time; the UI thread notes the delay when it gets to it. A posted
// event waits behind whatever the UI thread is doing, so the delay is how long
// an operator's click would wait.
//
// On a busy machine a delay can also be time the UI thread spent waiting for a
// core, so each probe also notes how much CPU the UI thread used meanwhile,
// and the posting thread notes how late its own sleeps end: a long delay with
// little CPU, at a time the poster woke late too, is the scheduler's.
class UiDelayProbe {
public:
    // The figures, with how much of the worst wait was the UI thread's own
    // work and how late the posting thread itself woke.
    void Print(double limitMs)
    {
        std::printf("UI thread, posted event to handled: %zu probes, worst %.1f ms (at %.0f s), 99th percentile "
                    "%.1f ms, median %.2f ms, %zu over %.0f ms\n",
                    Count(), Worst(), WorstAt(), Percentile(99), Percentile(50), Over(limitMs), limitMs);
        std::printf("  the UI thread ran %.1f ms of the worst one's wait, at most %.1f ms of any; the posting "
                    "thread woke up to %.1f ms late\n",
                    WorstCpu(), MostCpu(), PosterLate());
    }

    static constexpr std::chrono::milliseconds kPeriod{100};

    // On the UI thread. The probe keeps every delay; room for a run of the
    // given length is made and written now, so its own store is resident from
    // the start and does not show as growth in the run's memory figures.
    void Start(std::chrono::seconds expectedRun = {})
    {
        delays_.resize(static_cast<std::size_t>(expectedRun / kPeriod) + 100);
        delays_.clear();
        started_ = Clock::now();
        ::pthread_getcpuclockid(::pthread_self(), &uiCpuClock_);
        poster_ = std::jthread([this](std::stop_token stop) {
            auto due = Clock::now();
            while (!stop.stop_requested()) {
                const auto posted = Clock::now();
                posterLateMs_ = std::max(posterLateMs_, Ms(posted - due).count());
                const double cpuAtPost = UiCpuMs();
                // The receiver lives on the UI thread and dies with the probe,
                // taking calls that have not run yet with it.
                QMetaObject::invokeMethod(
                    &receiver_,
                    [this, posted, cpuAtPost] { Note(Ms(Clock::now() - posted).count(), UiCpuMs() - cpuAtPost, posted); },
                    Qt::QueuedConnection);
                due = posted + kPeriod;
                std::this_thread::sleep_until(due);
            }
        });
    }
    void Stop()
    {
        poster_.request_stop();
        if (poster_.joinable())
            poster_.join();
    }
    ~UiDelayProbe() { Stop(); }

    std::size_t Count() const { return delays_.size(); }
    double Worst() const { return worst_; }
    // Seconds from Start to the post of the worst one.
    double WorstAt() const { return worstAt_; }
    // CPU the UI thread used while the worst one waited.
    double WorstCpu() const { return worstCpu_; }
    // The most CPU the UI thread used while one probe waited: the panel's own share.
    double MostCpu() const { return mostCpu_; }
    // How late the posting thread woke at worst (after Stop).
    double PosterLate() const { return posterLateMs_; }
    double Percentile(double p) const
    {
        if (delays_.empty())
            return 0;
        std::vector<double> sorted = delays_;
        std::sort(sorted.begin(), sorted.end());
        const auto rank = static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(sorted.size())));
        return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
    }
    std::size_t Over(double ms) const
    {
        return static_cast<std::size_t>(std::count_if(delays_.begin(), delays_.end(), [&](double d) { return d > ms; }));
    }

private:
    double UiCpuMs() const
    {
        timespec now{};
        ::clock_gettime(uiCpuClock_, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    }
    void Note(double delayMs, double cpuMs, Clock::time_point posted)
    {
        delays_.push_back(delayMs);
        mostCpu_ = std::max(mostCpu_, cpuMs);
        if (delayMs > worst_) {
            worst_ = delayMs;
            worstCpu_ = cpuMs;
            worstAt_ = std::chrono::duration<double>(posted - started_).count();
        }
    }

    QObject receiver_;
    std::jthread poster_;
    Clock::time_point started_{};
    clockid_t uiCpuClock_ = CLOCK_THREAD_CPUTIME_ID;
    double posterLateMs_ = 0;     // poster only until Stop
    std::vector<double> delays_;  // UI thread only, like the ones below
    double worst_ = 0;
    double worstAt_ = 0;
    double worstCpu_ = 0;
    double mostCpu_ = 0;
};

// Keeps the text of every box the panel asks for and answers OK at once: a real
// modal box would stop the run, and any box here means something went wrong.
class BoxCounter : public MessageBoxService {
public:
    BoxCounter() : previous_(MessageBoxService::Install(this)) {}
    ~BoxCounter() override { MessageBoxService::Install(previous_); }
    BoxCounter(const BoxCounter&) = delete;
    BoxCounter& operator=(const BoxCounter&) = delete;

    MessageAnswer Show(QWidget*, const QString& caption, const QString& text, MessageIcon, MessageButtons) override
    {
        texts_.push_back((caption + ": " + text).simplified().toStdString());
        return MessageAnswer::Ok;
    }
    const std::vector<std::string>& Texts() const { return texts_; }

private:
    MessageBoxService* previous_;
    std::vector<std::string> texts_;
};

inline QString Dotted(const Ipv4Octets& address)
{
    return QString::fromStdString(DottedQuad::Text(address));
}

// How every whole-panel run starts: offscreen windows, a private port folder,
// the application, the simulator on its own port, and the panel's main window
// on a port list that holds only that port. device, when given, is the
// transport under the panel's session.
class PanelOnSimulator {
public:
    PanelOnSimulator(int& argc, char** argv)
        : offscreen_(::setenv("QT_QPA_PLATFORM", "offscreen", 0) == 0), app_(argc, argv)
    {
    }

    bool Start(std::unique_ptr<SerialDevice> device = nullptr)
    {
        if (!folder_.Made())
            return false;
        std::string error;
        if (!sim.Start({}, MatrixSimulator::kDefaultBaud, &error)) {
            std::fprintf(stderr, "simulator: %s\n", error.c_str());
            return false;
        }
        session = device ? std::make_unique<DeviceSession>(std::move(device)) : std::make_unique<DeviceSession>();
        ports = std::make_unique<OnePort>(sim.PortName());
        window = std::make_unique<CMyQuilDlg>(*session, *ports);
        window->show();
        return true;
    }

    // Connects and waits until the panel is live and shows the name: from
    // then on only the device's reports arrive.
    bool GoLive()
    {
        ControlId::Get<QPushButton>(window.get(), CMyQuilDlg::kConnect)->click();
        auto* nameBox = ControlId::Get<QLineEdit>(window.get(), CMyQuilDlg::kNameBox);
        if (!WaitFor([&] { return session->Flags().initialDataDone.IsRaised() && !nameBox->text().isEmpty(); },
                     std::chrono::seconds(15))) {
            std::fprintf(stderr, "the panel did not go live\n");
            return false;
        }
        return true;
    }

private:
    bool offscreen_;  // set before the application reads it
    PrivateRuntimeFolder folder_;
    CMyQuilApp app_;

public:
    MatrixSimulator sim;
    std::unique_ptr<DeviceSession> session;
    std::unique_ptr<OnePort> ports;
    std::unique_ptr<CMyQuilDlg> window;
};

// Where the pages do not show the device's state: the routing number boxes,
// the EDID mode combos, the address fields and DHCP box, the name box. Empty
// when they all agree.
inline std::vector<std::string> PageDifferences(const CMyQuilDlg& window, const MatrixState& device)
{
    std::vector<std::string> out;
    const auto differ = [&](const std::string& what, const QString& shown, const QString& expected) {
        if (shown != expected)
            out.push_back(what + ": shows \"" + shown.toStdString() + "\", device has \"" + expected.toStdString() + "\"");
    };
    for (int output = 1; output <= 8; ++output)
        differ("output " + std::to_string(output),
               ControlId::Get<QLineEdit>(window.Page(0), CDialog_Video_Switch::kFirstNumberBox + output - 1)->text(),
               QString::number(device.routing[output - 1] + 1));
    for (int input = 1; input <= 8; ++input)
        differ("EDID input " + std::to_string(input),
               QString::number(ControlId::Get<QComboBox>(window.Page(1), CDialog_EDID::ComboId(input))->currentIndex()),
               QString::number(device.edid[input - 1].mode));
    QWidget* ip = window.Page(2);
    differ("IP address", ControlId::Get<IpAddressEdit>(ip, CDialog_IP_Config::kHostAddress)->Text(), Dotted(device.net.ip));
    differ("net mask", ControlId::Get<IpAddressEdit>(ip, CDialog_IP_Config::kNetMask)->Text(), Dotted(device.net.mask));
    differ("gateway", ControlId::Get<IpAddressEdit>(ip, CDialog_IP_Config::kRouterAddress)->Text(), Dotted(device.net.gw));
    differ("DHCP", ControlId::Get<QCheckBox>(ip, CDialog_IP_Config::kDhcp)->isChecked() ? "on" : "off",
           device.net.dhcp == 1 ? "on" : "off");
    differ("name", ControlId::Get<QLineEdit>(&window, CMyQuilDlg::kNameBox)->text(),
           QString::fromStdString(GbkCodec::Decode(device.name)));
    return out;
}

// What the pages showed against the device, and every box that came up.
inline void PrintPagesAndBoxes(const char* heading, const char* same, const std::vector<std::string>& differences,
                               const BoxCounter& boxes)
{
    std::printf("%s: %s\n", heading, differences.empty() ? same : "DIFFERENT");
    for (const std::string& difference : differences)
        std::printf("  %s\n", difference.c_str());
    for (const std::string& text : boxes.Texts())
        std::printf("message box: %s\n", text.c_str());
}

// The run's verdict: every failed check is printed, and any one fails the run.
class Checks {
public:
    void operator()(bool ok, const char* what)
    {
        if (!ok) {
            std::printf("FAILED: %s\n", what);
            passed_ = false;
        }
    }
    bool Passed() const { return passed_; }

private:
    bool passed_ = true;
};

}  // namespace rig
