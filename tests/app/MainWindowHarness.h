#pragma once
// A main window on its own session, connected to an in-process simulated
// matrix published in a private port folder, with message boxes recorded.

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

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
        StartSimulator();
        MakeWindow();
    }
    void TearDown() override
    {
        window.reset();
        sim.Stop();
    }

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
    DeviceSession session;
    FakeSerialPortMap ports;
    MessageBoxRecorder boxes;
    std::unique_ptr<CMyQuilDlg> window;
};
