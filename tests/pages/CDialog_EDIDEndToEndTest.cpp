// The EDID page against the simulated matrix: "Read" brings the device's table
// onto all eight groups at the deadline, and "Apply" changes what the device holds.
#include "CDialog_EDID.h"

#include "ControlId.h"
#include "DeviceSession.h"
#include "EventTiming.h"
#include "MatrixSimulator.h"
#include "MessageBoxRecorder.h"
#include "Protocol.h"
#include "ReceiveAnnouncements.h"
#include "RuntimeFolder.h"
#include "TimedWriteDevice.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;
using event_timing::PeriodAfter;
using event_timing::TimeWhen;

class EdidPageWithDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(simulator.Start());
        ASSERT_TRUE(session.OpenChannel(simulator.PortName(), 115200));
        session.SetNotifyWindow(announcements.Sink());
    }
    void TearDown() override { session.ClosePort(); }

    // Waits for the channel to announce received bytes, then reads and parses
    // them as the main window does.
    // The event loop turns meanwhile, so a deadline starts as its request is written.
    bool ReceiveOnce()
    {
        return QTest::qWaitFor([&] { return announcements.TakeNext(0ms); }, 5000) && session.ReceiveQueued() > 0;
    }

    template <class T = QWidget>
    T* Control(int id) const
    {
        return ControlId::Get<T>(&page, id);
    }

    // The deadline's real tick: the manual form has shown the table, count
    // EDID requests after the start, two seconds after the last went out.
    ::testing::AssertionResult ShownAtTheDeadline(std::size_t count)
    {
        const auto shown = TimeWhen([&] { return !session.Flags().edidReplied.IsRaised(); }, 5s);
        const auto requests = writes->TimesOf("#upper:80/300");
        if (requests.size() != count)
            return ::testing::AssertionFailure() << requests.size() << " requests on the line";
        return PeriodAfter(requests.back(), shown, 2000ms);
    }

    RuntimeFolder folder;
    MatrixSimulator simulator;
    std::shared_ptr<WriteTimes> writes = std::make_shared<WriteTimes>();
    DeviceSession session{std::make_unique<TimedWriteDevice>(writes)};
    MessageBoxRecorder boxes;
    CDialog_EDID page{session};
    ReceiveAnnouncements announcements;
};

TEST_F(EdidPageWithDevice, ReadShowsTheDevicesTableAndApplyChangesIt)
{
    MatrixState device = MatrixState::FactoryDefaults();
    device.edid = {{{0, 0x81}, {1, 0xA5}, {2, 0x42}, {3, 0xFF}, {4, 0x00}, {7, 0x00}, {11, 0x00}, {1, 0x88}}};
    simulator.SetState(device);

    Control<QAbstractButton>(1037)->click();  // "Read" of input 6
    ASSERT_TRUE(ReceiveOnce());
    EXPECT_TRUE(ShownAtTheDeadline(1));

    EXPECT_TRUE(boxes.Boxes().empty());
    const QStringList shown = {"1080P",         "4K2K@30",       "4K2K@60[YC420]", "4K2K@60[YC444]",
                               "Copy From TV1", "Copy From TV4", "Copy From TV8",  "4K2K@30"};
    for (int input = 1; input <= 8; ++input)
        EXPECT_EQ(Control<QComboBox>(1259 + input)->currentText(), shown[input - 1]) << input;
    EXPECT_TRUE(Control<QAbstractButton>(1287)->isChecked());  // input 3's hidden 48Bit
    EXPECT_FALSE(session.Flags().edidReplied.IsRaised());

    // Input 4: YC444 with HDR, 7.1CH and 3D stays as shown; the operator picks 2.0CH.
    Control<QAbstractButton>(1300)->click();
    Control<QAbstractButton>(1026)->click();  // "Apply" of input 4
    ASSERT_TRUE(simulator.WaitForCommands(2, 3s));
    EXPECT_EQ(simulator.CommandLog(), (std::vector<std::string>{"#upper:80/300", "@T 08 03 83 !"}));
    EXPECT_EQ(simulator.State().edid[3], (EdidEntry{3, 0x83}));

    // The device answers a set command with text only, so nothing is announced to the page.
    ASSERT_TRUE(ReceiveOnce());
    EXPECT_FALSE(session.Flags().edidReplied.IsRaised());

    // Another "Read" shows the input as the device now holds it.
    Control<QAbstractButton>(1298)->click();  // the operator's 7.1CH, not sent
    Control<QAbstractButton>(1016)->click();
    ASSERT_TRUE(ReceiveOnce());
    EXPECT_TRUE(ShownAtTheDeadline(2));
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(Control<QComboBox>(1263)->currentText(), "4K2K@60[YC444]");
    EXPECT_FALSE(Control<QAbstractButton>(1298)->isChecked());
    EXPECT_TRUE(Control<QAbstractButton>(1300)->isChecked());
}

}  // namespace
