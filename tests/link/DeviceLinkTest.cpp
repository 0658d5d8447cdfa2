// The connection core for programs without a window, against the simulator
// over a pseudo-terminal: what it sends, what it waits for, and that a report
// counts once however it arrives.
#include "DeviceLink.h"

#include "DottedQuad.h"
#include "MatrixSimulator.h"
#include "RuntimeFolder.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using Kinds = std::vector<DataKind>;

class DeviceLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(simulator.Start());
        DeviceLink::OpenFailure failure;
        ASSERT_TRUE(link.Open(simulator.PortName(), 115200, failure)) << failure.error;
    }

    RuntimeFolder folder;
    MatrixSimulator simulator;
    DeviceLink link;
};

TEST_F(DeviceLinkTest, APulledPortTakesNoMoreWritesAndSaysSo)
{
    EXPECT_FALSE(link.PortGone());
    simulator.Stop();
    EXPECT_FALSE(link.Send("@T 50 !"));
    EXPECT_TRUE(link.PortGone());
    EXPECT_EQ(link.RefreshWholeState(30s), DeviceLink::Outcome::PortGone);
}

TEST_F(DeviceLinkTest, EachKindIsRefreshedByItsOwnRequest)
{
    MatrixState device = MatrixState::FactoryDefaults();
    device.routing = {7, 6, 5, 4, 3, 2, 1, 0};
    device.edid[2] = {3, 0x42};
    device.net.ip = {10, 0, 0, 7};
    device.name = "Hall";
    simulator.SetState(device);

    for (const DataKindInfo& kind : DataKinds::All())
        EXPECT_EQ(link.Refresh(kind.kind, 5s), DeviceLink::Outcome::Decoded) << kind.label;
    EXPECT_EQ(simulator.CommandLog(),
              (std::vector<std::string>{"@R 19 !", "#upper:80/200", "#upper:80/300", "#upper:80/100"}));
    EXPECT_EQ(link.Snapshot().routing, device.routing);
    EXPECT_EQ(link.Snapshot().edid[2], (EdidEntry{3, 0x42}));
    EXPECT_EQ(link.Snapshot().net.ip, (Ipv4Octets{10, 0, 0, 7}));
    EXPECT_EQ(link.Snapshot().name.View(), "Hall");
}

TEST_F(DeviceLinkTest, ASplitReplyDecodesOnce)
{
    SimulatorFaults faults;
    faults.splitReplies = true;
    faults.noise = true;
    faults.splitGap = 50ms;
    simulator.SetFaults(faults);
    ASSERT_EQ(link.Refresh(DataKind::Routing, 5s), DeviceLink::Outcome::Decoded);

    // The reply was taken whole by its request: the next report is the
    // front-panel change that follows it, not the reply again.
    simulator.FrontPanel([](MatrixState& s) { s.edid[0] = {1, 0}; });
    Kinds kinds;
    ASSERT_EQ(link.NextReport(kinds, 5s), DeviceLink::Outcome::Decoded);
    EXPECT_EQ(kinds, Kinds{DataKind::Edid});
}

TEST_F(DeviceLinkTest, FrontPanelReportsAreFollowedEachOnce)
{
    const std::pair<std::function<void(MatrixState&)>, Kinds> changes[] = {
        {[](MatrixState& s) { s.routing[3] = 5; }, {DataKind::Routing}},
        {[](MatrixState& s) { s.net.dhcp = 1; }, {DataKind::Net}},
        {[](MatrixState& s) { s.name = "Studio"; }, {DataKind::Name}},
        {[](MatrixState& s) { s.routing[0] = 2; }, {DataKind::Routing}},
    };
    for (const auto& [change, expected] : changes) {
        simulator.FrontPanel(change);
        Kinds kinds;
        ASSERT_EQ(link.NextReport(kinds, 5s), DeviceLink::Outcome::Decoded);
        EXPECT_EQ(kinds, expected);
    }
    EXPECT_EQ(link.Snapshot().routing[3], 5);
    EXPECT_EQ(link.Snapshot().routing[0], 2);
    EXPECT_EQ(link.Snapshot().net.dhcp, 1);
    EXPECT_EQ(link.Snapshot().name.View(), "Studio");
    EXPECT_TRUE(simulator.CommandLog().empty()) << "following reports asks for nothing";
}

TEST_F(DeviceLinkTest, PollingRepeatsTheRequestUntilTheWholeStateIsIn)
{
    SimulatorFaults faults;
    faults.silent = true;
    simulator.SetFaults(faults);
    std::jthread answer([&] {
        // The device speaks again only after it has let a request go by.
        if (simulator.WaitForCommands(1, 10s))
            simulator.SetFaults({});
    });
    EXPECT_EQ(link.PollWholeState(10s), DeviceLink::Outcome::Decoded);
    const auto log = simulator.CommandLog();
    ASSERT_GE(log.size(), 2u);
    for (const std::string& command : log)
        EXPECT_EQ(command, "#upper:80/00");
}

TEST_F(DeviceLinkTest, AStopEndsAWaitAtOnce)
{
    std::stop_source stop;
    std::jthread stopper([&] {
        simulator.WaitForCommands(1, 10s);  // the wait has begun once the request is out
        stop.request_stop();
    });
    SimulatorFaults faults;
    faults.silent = true;
    simulator.SetFaults(faults);
    // Without the stop it would wait out its minute and be Silent.
    EXPECT_EQ(link.Refresh(DataKind::Routing, 60s, stop.get_token()), DeviceLink::Outcome::Stopped);

    Kinds kinds;
    EXPECT_EQ(link.NextReport(kinds, 60s, stop.get_token()), DeviceLink::Outcome::Stopped);
    EXPECT_TRUE(kinds.empty());
}

}  // namespace
