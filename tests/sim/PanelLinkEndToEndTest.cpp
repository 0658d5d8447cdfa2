// The panel's own serial channel and reply parser against the simulator over a
// pseudo-terminal: what the device says arrives as one announced chunk and
// decodes into the snapshot the device holds.
#include "ConnectionFlags.h"
#include "DeviceSnapshot.h"
#include "MatrixSimulator.h"
#include "MySerialPortComm.h"
#include "Protocol.h"
#include "ReceiveAnnouncements.h"
#include "PanelKinds.h"
#include "ReceiveStreamParser.h"
#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

namespace {

using namespace std::chrono_literals;

class PanelLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(simulator.Start());
        ASSERT_TRUE(channel.OpenChannel(simulator.PortName(), 115200));
        channel.SetNotifyWindow(announcements.Sink());
    }

    void TearDown() override { channel.ClosePort(); }

    void Send(std::string_view command) { channel.WriteBytes(command.data(), command.size()); }

    // Waits for the next announcement and handles it as the main window does:
    // one read of up to 16383 bytes into a zeroed buffer, then the parser.
    bool ReceiveOnce(std::chrono::milliseconds timeout = 3s)
    {
        if (!announcements.TakeNext(timeout))
            return false;
        std::vector<std::uint8_t> buffer(protocol::kReceiveBufferSize, 0);
        const std::size_t count = channel.ReadAvailable(buffer.data(), protocol::kReceiveCapacity);
        lastChunk.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
        PanelKinds::Announce(flags, parser.Parse({buffer.data(), count}).kinds);
        return true;
    }

    simtest::RuntimeFolder folder;
    MatrixSimulator simulator;
    MySerialPortComm channel;
    DeviceSnapshot snapshot;
    ConnectionFlags flags;
    ReceiveStreamParser parser{snapshot};
    std::vector<std::uint8_t> lastChunk;
    ReceiveAnnouncements announcements;
};

TEST_F(PanelLinkTest, StatusPollFillsTheWholeSnapshotFromOneChunk)
{
    MatrixState device = MatrixState::FactoryDefaults();
    device.routing = {7, 6, 5, 4, 3, 2, 1, 0};
    device.edid[4] = {9, 0xA4};
    device.net.dhcp = 1;
    simulator.SetState(device);

    Send(protocol::kStatusAll);
    ASSERT_TRUE(ReceiveOnce());

    EXPECT_TRUE(flags.routingReady.IsRaised() && flags.edidReady.IsRaised() && flags.netReady.IsRaised());
    EXPECT_EQ(snapshot.routing, device.routing);
    EXPECT_EQ(snapshot.edid[4].mode, 9);
    EXPECT_EQ(snapshot.edid[4].options, 0xA4);
    EXPECT_EQ(snapshot.net, device.net);
    EXPECT_EQ(simulator.CommandLog(), std::vector<std::string>{"#upper:80/00"});
}

TEST_F(PanelLinkTest, NameRequestAndNameChangeRoundTrip)
{
    Send("@T 19 type=Rack 7 matrix !");
    ASSERT_TRUE(simulator.WaitForCommands(1, 2s));
    ASSERT_TRUE(ReceiveOnce());  // the device acknowledges the change
    Send(protocol::kReadName);
    ASSERT_TRUE(ReceiveOnce());
    EXPECT_TRUE(flags.nameReplied.IsRaised());
    EXPECT_EQ(snapshot.name.View(), "Rack 7 matrix");
}

TEST_F(PanelLinkTest, RoutingCommandThenRoutingStatusShowTheNewRoute)
{
    Send("@T 11 02 !");  // output 5 carries input 3
    ASSERT_TRUE(simulator.WaitForCommands(1, 2s));
    ASSERT_TRUE(ReceiveOnce());
    Send(protocol::kStatusRouting);
    ASSERT_TRUE(ReceiveOnce());
    EXPECT_TRUE(flags.routingReplied.IsRaised());
    EXPECT_FALSE(flags.edidReplied.IsRaised() || flags.netReplied.IsRaised());
    EXPECT_EQ(snapshot.routing[4] & protocol::kRoutingInputMask, 2);
}

TEST_F(PanelLinkTest, FrontPanelChangeArrivesUnasked)
{
    simulator.FrontPanel([](MatrixState& state) { state.routing[0] = 5; });
    ASSERT_TRUE(ReceiveOnce());
    EXPECT_TRUE(flags.routingReady.IsRaised());
    EXPECT_EQ(snapshot.routing[0], 5);
}

TEST_F(PanelLinkTest, BadChecksumsChangeNothing)
{
    simulator.SetFaults({.badChecksum = true});
    Send(protocol::kStatusAll);
    ASSERT_TRUE(ReceiveOnce());
    EXPECT_FALSE(lastChunk.empty());
    EXPECT_FALSE(flags.routingReady.IsRaised() || flags.edidReady.IsRaised() || flags.netReady.IsRaised());
}

TEST_F(PanelLinkTest, SplitReplyLosesTheFrameItCuts)
{
    // Far longer than the 500 ms gather, so that even a late read on a busy
    // machine cannot take both parts as one chunk.
    simulator.SetFaults({.splitReplies = true, .splitGap = 2s});
    Send(protocol::kStatusRouting);
    ASSERT_TRUE(ReceiveOnce());
    ASSERT_TRUE(ReceiveOnce());  // the rest, more than the gather time later
    EXPECT_FALSE(flags.routingReady.IsRaised());
}

TEST_F(PanelLinkTest, PulledPortSendsNothingAndClosesCleanly)
{
    simulator.Stop();
    const std::uint8_t probe[] = {'#'};
    EXPECT_EQ(channel.WriteBytes(probe, 1), 0u);
    channel.ClosePort();
    EXPECT_FALSE(channel.IsOpen());

    ASSERT_TRUE(simulator.Start());  // plugged back in
    ASSERT_TRUE(channel.OpenChannel(simulator.PortName(), 115200));
    Send(protocol::kStatusNet);
    ASSERT_TRUE(ReceiveOnce());
    EXPECT_TRUE(flags.netReplied.IsRaised());
}

}  // namespace
