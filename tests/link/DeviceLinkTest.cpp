// The connection core for programs without a window, against the simulator
// over a pseudo-terminal: what it sends, what it waits for, that a report
// counts once however it arrives, and requests sent back to back and
// confirmed together.
#include "DeviceLink.h"

#include "CommandSet.h"
#include "DeviceRequests.h"
#include "DottedQuad.h"
#include "MatrixSimulator.h"
#include "RequestBatch.h"
#include "RequestRunner.h"
#include "RuntimeFolder.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using Kinds = std::vector<DataKind>;
using Strings = std::vector<std::string>;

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

// The hub's pacing: the gap runs from the previous write. At 2400 baud a
// command's own time on the line (some 40 ms) keeps the simulator's receive
// times clear of its read's jitter on a loaded machine, so their gaps can be
// held to the pause.
class RequestBatchTest : public ::testing::Test {
protected:
    static constexpr std::chrono::milliseconds kReplyLimit{700};

    void SetUp() override
    {
        ASSERT_TRUE(simulator.Start({}, 2400));
        link.SetPacing(DeviceLink::Pacing::FromPreviousWrite);
        DeviceLink::OpenFailure failure;
        ASSERT_TRUE(link.Open(simulator.PortName(), 2400, failure)) << failure.error;
        ASSERT_EQ(link.RefreshWholeState(5s), DeviceLink::Outcome::Decoded);
        simulator.ClearCommandLog();
    }
    static DeviceRequest Route(int output, int input) { return std::get<DeviceRequest>(DeviceRequests::Route(output, input)); }
    // Every request into one batch (each must join), then its outcome.
    std::vector<RequestResult> RunBatch(const std::vector<DeviceRequest>& requests)
    {
        RequestBatch batch(link, kReplyLimit);
        for (const DeviceRequest& request : requests) {
            EXPECT_TRUE(batch.Takes(request, true)) << ::testing::PrintToString(request.commands);
            batch.Send(request, true);
        }
        return batch.Finish();
    }
    // No two commands reached the device closer than the pause.
    void ExpectPaced()
    {
        const auto times = simulator.CommandTimes();
        const auto log = simulator.CommandLog();
        for (std::size_t i = 1; i < times.size(); ++i)
            EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(protocol::kCommandPauseMs))
                << log[i - 1] << " then " << log[i];
    }

    RuntimeFolder folder;
    MatrixSimulator simulator;
    DeviceLink link;
};

struct BatchCase {
    const char* title;
    std::function<void(MatrixSimulator&)> device;
    std::vector<DeviceRequest> requests;
    Strings onTheLine;
    std::vector<RequestOutcome> outcomes;
    Strings messages;
};

std::vector<DeviceRequest> EightRoutes()
{
    std::vector<DeviceRequest> routes;
    for (int output = 1; output <= 8; ++output)
        routes.push_back(std::get<DeviceRequest>(DeviceRequests::Route(output, 9 - output)));
    return routes;
}

Strings CommandsOf(const std::vector<DeviceRequest>& requests, const Strings& readBack)
{
    Strings commands;
    for (const DeviceRequest& request : requests)
        commands.insert(commands.end(), request.commands.begin(), request.commands.end());
    commands.insert(commands.end(), readBack.begin(), readBack.end());
    return commands;
}

// Each request of a batch has its own outcome: its own answer word, and the
// one read-back after the last command judged against what it asked.
TEST_F(RequestBatchTest, OneReadBackAfterTheLastCommandGivesEachRequestItsOwnOutcome)
{
    using enum RequestOutcome;
    const std::string none;
    const std::string standby(RequestRunner::kStandbyText);
    const std::string error(RequestRunner::kErrorText);
    const std::string kept(RequestRunner::kNotTakenText);
    // A route whose input the device does not have: it answers ERROR.
    DeviceRequest bad = std::get<DeviceRequest>(DeviceRequests::Route(2, 1));
    bad.commands[0].replace(bad.commands[0].size() - 4, 2, "09");
    const std::vector<DeviceRequest> mixed = {
        Route(1, 4), std::get<DeviceRequest>(DeviceRequests::Edid(2, "1080P", {})),
        std::get<DeviceRequest>(DeviceRequests::Name("Hall"))};
    const BatchCase cases[] = {
        {"eight routes", nullptr, EightRoutes(), CommandsOf(EightRoutes(), {"#upper:80/200"}),
         std::vector(8, Done), Strings(8, none)},
        {"a refusal among them", nullptr, {Route(1, 4), bad, Route(3, 6)}, CommandsOf({Route(1, 4), bad, Route(3, 6)}, {"#upper:80/200"}),
         {Done, Refused, Done}, {none, error, none}},
        {"three parts, each read back once", nullptr, mixed, CommandsOf(mixed, {"#upper:80/200", "#upper:80/300", "@R 19 !"}),
         {Done, Done, Done}, {none, none, none}},
        {"a device in standby", [](MatrixSimulator& s) { s.FrontPanel([](MatrixState& m) { m.powerOn = false; }); },
         EightRoutes(), CommandsOf(EightRoutes(), {"#upper:80/200"}), std::vector(8, Refused), Strings(8, standby)},
        {"a device that ignores sets", [](MatrixSimulator& s) { s.SetFaults({.ignoreSets = true}); },
         {Route(1, 4), Route(5, 2)}, CommandsOf({Route(1, 4), Route(5, 2)}, {"#upper:80/200"}), {Refused, Refused},
         {kept + "output 1 shows input 1", kept + "output 5 shows input 5"}},
        {"a silent device", [](MatrixSimulator& s) { s.SetFaults({.silent = true}); },
         {Route(1, 4), Route(5, 2)}, CommandsOf({Route(1, 4), Route(5, 2)}, {"#upper:80/200"}), {NoAnswer, NoAnswer},
         Strings(2, RequestRunner::NoAnswerText(kReplyLimit))},
    };
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.title);
        simulator.SetFaults({});
        simulator.SetState(MatrixState::FactoryDefaults());
        ASSERT_EQ(link.RefreshWholeState(5s), DeviceLink::Outcome::Decoded);
        if (c.device)
            c.device(simulator);
        simulator.ClearCommandLog();
        const std::vector<RequestResult> results = RunBatch(c.requests);
        ASSERT_EQ(results.size(), c.requests.size());
        EXPECT_TRUE(simulator.WaitForCommands(c.onTheLine.size(), 5s));
        EXPECT_EQ(simulator.CommandLog(), c.onTheLine);
        ExpectPaced();
        for (std::size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(results[i].outcome, c.outcomes[i]) << "request " << i;
            EXPECT_EQ(results[i].message, c.messages[i]) << "request " << i;
            EXPECT_EQ(results[i].sent, c.requests[i].commands) << "request " << i;
            EXPECT_EQ(results[i].confirmed, c.outcomes[i] == Done) << "request " << i;
        }
    }
    // What the batch did shows in the state it read back.
    simulator.SetFaults({});
    ASSERT_EQ(RunBatch(EightRoutes()).front().outcome, RequestOutcome::Done);
    EXPECT_EQ(link.Snapshot().routing, (RoutingTable{7, 6, 5, 4, 3, 2, 1, 0}));
}

// Requests on the same part, or with another check than the state, never
// share a read-back: one would be judged by the other's work.
TEST_F(RequestBatchTest, OnlyStateCheckedRequestsOnOtherPartsJoin)
{
    RequestBatch batch(link, kReplyLimit);
    EXPECT_TRUE(batch.Takes(std::get<DeviceRequest>(DeviceRequests::Power(PowerState::Off)), true)) << "any request opens one";
    ASSERT_TRUE(batch.Send(Route(3, 1), true));
    EXPECT_TRUE(batch.Open());
    EXPECT_TRUE(batch.Takes(Route(4, 1), true));
    EXPECT_TRUE(batch.Takes(std::get<DeviceRequest>(DeviceRequests::Edid(3, "1080P", {})), true));
    const std::pair<const char*, std::function<bool()>> refused[] = {
        {"the same output", [&] { return batch.Takes(Route(3, 2), true); }},
        {"every output", [&] { return batch.Takes(std::get<DeviceRequest>(DeviceRequests::Route(std::nullopt, 2)), true); }},
        {"unconfirmed", [&] { return batch.Takes(Route(4, 1), false); }},
        {"a power command", [&] { return batch.Takes(std::get<DeviceRequest>(DeviceRequests::Power(PowerState::On)), true); }},
        {"a free command", [&] { return batch.Takes(std::get<DeviceRequest>(DeviceRequests::FreeCommand("@T 04 00 !")), true); }},
        {"the defaults", [&] { return batch.Takes(DeviceRequests::Defaults(), true); }},
        {"a preset, which may switch every output",
         [&] { return batch.Takes(DeviceRequests::Scene({std::nullopt, 5}, {}, [](const DeviceSnapshot&) { return Strings{}; }), true); }},
    };
    for (const auto& [title, takes] : refused)
        EXPECT_FALSE(takes()) << title;
    EXPECT_EQ(batch.Finish().front().outcome, RequestOutcome::Done);

    // A request that cannot share opens a batch that takes nothing more.
    RequestBatch alone(link, kReplyLimit);
    ASSERT_TRUE(alone.Send(Route(5, 1), false));
    EXPECT_FALSE(alone.Open());
    EXPECT_FALSE(alone.Takes(Route(6, 1), true));
    EXPECT_EQ(alone.Finish().front().outcome, RequestOutcome::Done);
    EXPECT_TRUE(simulator.WaitForCommands(3, 5s));
    EXPECT_EQ(simulator.CommandLog(),
              (Strings{CommandSet::RouteOutput(3, 1), "#upper:80/200", CommandSet::RouteOutput(5, 1)}));
}

}  // namespace
