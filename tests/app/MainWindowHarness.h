#pragma once
// A main window on its own session, connected to an in-process simulated
// matrix published in a private port folder, with message boxes recorded, the
// time of every write on the line kept, and a latch that can hold the
// window's sender inside the pause of its next command.

#include "CDialog_EDID.h"
#include "CDialog_IP_Config.h"
#include "CDialog_Video_Switch.h"
#include "CMyQuilDlg.h"
#include "ControlId.h"
#include "DeviceSession.h"
#include "FakeSerialPortMap.h"
#include "IpAddressEdit.h"
#include "MatrixSimulator.h"
#include "MessageBoxRecorder.h"
#include "RuntimeFolder.h"
#include "TimedWriteDevice.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Stands in for the command pause, for every sender of the session: it pauses
// for real, but once told to, it holds the next pause that begins on a given
// thread until released (or until that pause's stop); the pause then ends as
// if its time had just run out.
class PauseLatch {
public:
    void Pause(std::chrono::milliseconds time, std::stop_token stop)
    {
        std::unique_lock hold(lock_);
        if (holdOn_ && *holdOn_ == std::this_thread::get_id()) {
            holdOn_.reset();
            held_ = true;
            changed_.notify_all();
            changed_.wait(hold, stop, [&] { return released_; });
            held_ = false;
            released_ = false;
            changed_.notify_all();
            return;
        }
        hold.unlock();
        DeviceSession::CommandPause(time, stop);
    }
    void HoldNextOn(std::thread::id thread)
    {
        std::lock_guard hold(lock_);
        holdOn_ = thread;
        released_ = false;
    }
    bool Held()
    {
        std::lock_guard hold(lock_);
        return held_;
    }
    void Release()
    {
        {
            std::lock_guard hold(lock_);
            holdOn_.reset();
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable_any changed_;
    std::optional<std::thread::id> holdOn_;
    bool held_ = false;
    bool released_ = false;
};

// The box the name's manual refresh shows when the device does not answer,
// and the status request the panel polls with.
inline const QString kNameTimeout = "Sorry...\r\nManual refresh timeout...\r\nPlease try again...";
inline const std::string kPoll = "#upper:80/00";

class MainWindowHarness : public ::testing::Test {
protected:
    using Ms = std::chrono::milliseconds;

    void StartSimulator()
    {
        std::string error;
        ASSERT_TRUE(sim.Start({}, MatrixSimulator::kDefaultBaud, &error)) << error;
        ports.ports = {sim.PortName()};
    }
    // Not shown: nothing here depends on painting, and painting would run
    // Qt's own thread pool, which the thread sanitizer cannot see into.
    void MakeWindow() { window = std::make_unique<CMyQuilDlg>(session, ports); }
    void SetUp() override
    {
        session.SetPause([this](std::chrono::milliseconds time, std::stop_token stop) { pauses.Pause(time, stop); });
        StartSimulator();
        MakeWindow();
    }
    void TearDown() override
    {
        pauses.Release();  // a failed test must not leave the sender held
        window.reset();
        sim.Stop();
    }

    // The thread of the session's command sender, which writes the window's commands.
    std::thread::id SenderThread()
    {
        auto told = std::make_shared<std::promise<std::thread::id>>();
        session.AfterQueued([told] { told->set_value(std::this_thread::get_id()); });
        return told->get_future().get();
    }
    // The next command the window gives is held in its pause (CommandHeld).
    void HoldTheNextCommand() { pauses.HoldNextOn(SenderThread()); }
    // The event loop turns meanwhile: the command may come from a handler.
    bool CommandHeld() { return WaitFor([&] { return pauses.Held(); }, Ms(10000)); }

    QPushButton* Button(int id) const { return ControlId::Get<QPushButton>(window.get(), id); }
    QComboBox* Combo(int id) const { return ControlId::Get<QComboBox>(window.get(), id); }
    QLineEdit* NameBox() const { return ControlId::Get<QLineEdit>(window.get(), CMyQuilDlg::kNameBox); }
    void Click(int id) { Button(id)->click(); }

    // What the routing, EDID and IP settings pages show.
    QWidget* RoutingPage() const { return window->Page(0); }
    QWidget* EdidPage() const { return window->Page(1); }
    QWidget* IpPage() const { return window->Page(2); }
    QString RoutingBox(int output) const
    {
        return ControlId::Get<QLineEdit>(RoutingPage(), CDialog_Video_Switch::kFirstNumberBox + output - 1)->text();
    }
    int EdidMode(int input) const
    {
        return ControlId::Get<QComboBox>(EdidPage(), CDialog_EDID::ComboId(input))->currentIndex();
    }
    QString IpAddress() const { return ControlId::Get<IpAddressEdit>(IpPage(), CDialog_IP_Config::kHostAddress)->Text(); }

    // Runs the event loop until the condition holds; false after the time.
    static bool WaitFor(const std::function<bool()>& condition, Ms timeout = Ms(5000))
    {
        return QTest::qWaitFor(condition, static_cast<int>(timeout.count()));
    }
    // The commands the device has received that satisfy the filter.
    std::vector<std::string> Received(const std::function<bool(const std::string&)>& keep) const
    {
        std::vector<std::string> out;
        for (const std::string& command : sim.CommandLog())
            if (keep(command))
                out.push_back(command);
        return out;
    }
    std::vector<std::string> Received(const std::string& exact) const
    {
        return Received([&](const std::string& c) { return c == exact; });
    }
    bool WaitForCommand(const std::string& exact, Ms timeout = Ms(5000))
    {
        return WaitFor([&] { return !Received(exact).empty(); }, timeout);
    }

    RuntimeFolder folder;  // first in, last out
    MatrixSimulator sim;
    std::shared_ptr<WriteTimes> writes = std::make_shared<WriteTimes>();
    PauseLatch pauses;  // before the session, whose senders pause in it
    DeviceSession session{std::make_unique<TimedWriteDevice>(writes)};
    FakeSerialPortMap ports;
    MessageBoxRecorder boxes;
    std::unique_ptr<CMyQuilDlg> window;
};
