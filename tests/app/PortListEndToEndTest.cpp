// The main window's port list on this machine's real serial-port map, with a
// simulated matrix publishing its port and then going away.
#include "CMyQuilDlg.h"
#include "DeviceSession.h"
#include "ControlId.h"
#include "LinuxSerialPortMap.h"
#include "MatrixSimulator.h"
#include "MessageBoxRecorder.h"
#include "SimTestSupport.h"

#include <QComboBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

TEST(PortListEndToEnd, ShowsARunningSimulatorAndForgetsItOnSearchOnceItStops)
{
    simtest::RuntimeFolder folder;
    MessageBoxRecorder boxes;
    MatrixSimulator simulator;
    ASSERT_TRUE(simulator.Start("ttySIMTEST"));

    LinuxSerialPortMap ports;
    DeviceSession session;
    CMyQuilDlg window(session, ports);
    auto* list = ControlId::Get<QComboBox>(&window, CMyQuilDlg::kPortList);
    ASSERT_GE(list->count(), 1);
    EXPECT_EQ(list->itemText(0), "ttySIMTEST");  // published ports come first
    EXPECT_EQ(list->currentIndex(), 0);

    simulator.Stop();
    ControlId::Get<QPushButton>(&window, CMyQuilDlg::kSearch)->click();
    EXPECT_EQ(list->findText("ttySIMTEST"), -1);
    EXPECT_TRUE(boxes.Boxes().empty());
}

}  // namespace
