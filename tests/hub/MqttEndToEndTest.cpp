// The hub on a real broker (Debian's mosquitto, started on a free loopback
// port) with the simulator over a pseudo-terminal: the retained state and the
// Home Assistant discovery messages a subscriber finds, commands reaching the
// line as exact bytes, refused payloads answered on the error topic with
// nothing sent, the broker killed and started again, the device's hangup and
// plug, and two hubs on one broker.
#include "HubLog.h"
#include "HubRunner.h"
#include "MatrixSimulator.h"
#include "MosquittoBroker.h"
#include "MqttTestClient.h"
#include "RuntimeFolder.h"
#include "SerialMatrixLink.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Strings = std::vector<std::string>;

// Both prefixes contain the id rack3, so they fit only a hub started with that id; tests with
// other ids spell out their own topics.
const std::string kBase = "hdmi-matrix/rack3/";
const std::string kNode = "homeassistant/select/hdmi_matrix_rack3/";

// Gives each test its own broker and simulated device, both running before the test body. The hubs
// are started by the tests themselves, once the device or the broker is set up as the case needs
// it. They run inside this process and log through the sink into log, so each access to log takes
// logLock.
class MqttEndToEndTest : public ::testing::Test {
protected:
    MqttEndToEndTest()
    {
        // The line is stored under the lock and the waiters are notified after it is released, so
        // a woken WaitForLog does not run straight into a held lock.
        HubLog::SetSink([this](const std::string& line) {
            {
                std::lock_guard hold(logLock);
                log.push_back(line);
            }
            logged.notify_all();
        });
        HubRunner::ClearConfig();
    }
    ~MqttEndToEndTest() override
    {
        // The hubs go first, while the broker, the simulators and the log still exist. Left to the
        // members' own destruction they would outlive log and logLock, which are declared after
        // runners and so destroyed before them.
        runners.clear();
        if (HasFailure()) {
            std::lock_guard hold(logLock);
            for (const std::string& line : log)
                std::cout << "[ hub log  ] " << line << '\n';
        }
        simulator.Stop();
        second.Stop();
        // The sink captures this fixture, so it has to be gone before the members are.
        HubLog::SetSink(nullptr);
        HubRunner::ClearConfig();
    }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test has to check again
        // that the broker and the device are there.
        ASSERT_TRUE(broker.Start()) << "mosquitto did not start (package mosquitto)";
        ASSERT_TRUE(simulator.Start("ttyMQTTA"));
    }
    // Starts a hub on its own serial link and keeps it in runners. An empty url means the
    // fixture's plain broker. The share name is built from the id, so two hubs at once need
    // different ids. The returned reference survives further StartHub calls, because the vector
    // holds pointers, but not runners.clear().
    HubRunner& StartHub(const std::string& id, const std::string& port = "ttyMQTTA", std::string configPath = {},
                        std::string url = {}, std::string caFile = {})
    {
        HubOptions options;
        options.port = port;
        options.configPath = std::move(configPath);
        options.shareName = "ttyHUB" + id;
        options.mqtt.url = url.empty() ? broker.Url() : url;
        options.mqtt.caFile = std::move(caFile);
        // ParseUrl returns nothing when it accepts the URL; otherwise the value it returns is
        // shown in the failure.
        EXPECT_EQ(options.mqtt.ParseUrl(), std::nullopt);
        options.mqtt.id = id;
        runners.push_back(
            std::make_unique<HubRunner>(options, std::make_unique<SerialMatrixLink>(options.port, 115200)));
        // An EXPECT and not an ASSERT: gtest's fatal macros return without a value, which a
        // function returning a reference cannot do.
        EXPECT_EQ(runners.back()->StartStatus(), MatrixHub::kExitOk);
        return *runners.back();
    }
    // Waits for a log line that holds text, woken by each line; whether one came.
    bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout = 5000ms)
    {
        std::unique_lock hold(logLock);
        // The condition is tested before the first wait and over the whole log of the test, so a
        // line that came earlier counts as well, and a timeout of 0 ms simply asks whether it is
        // there.
        return logged.wait_for(hold, timeout, [&] {
            return std::ranges::any_of(log, [&](const std::string& line) { return line.find(text) != std::string::npos; });
        });
    }
    std::unique_ptr<MqttTestClient> Subscriber(Strings filters = {"hdmi-matrix/#", "homeassistant/#"})
    {
        // With the default filters a client hears both trees, the hub's own topics and the
        // discovery topics, so one mark and one list of messages cover both.
        auto client = std::make_unique<MqttTestClient>(broker.Port(), std::move(filters));
        EXPECT_TRUE(client->Connected());
        return client;
    }
    // The hub is on the broker with the device's state once "online" is retained there.
    // from: a mark of the client's, so that an "online" from an earlier run of the hub does not count.
    void WaitOnline(MqttTestClient& client, const std::string& base = kBase, std::size_t from = 0)
    {
        // A fatal failure in a helper leaves only the helper: the test goes on after a missing
        // "online", with the failure recorded.
        ASSERT_TRUE(
            client.WaitFor(base + "availability", [](const std::string& p) { return p == "online"; }, 10s, from))
            << "no 'online' on " << base;
    }
    // The commands that change the device (the hub's own reads left out).
    Strings SetCommands(const MatrixSimulator& sim) const
    {
        // Reads such as "@R 19 !" or "#upper:80/200" do not begin with "@T". Leaving them out lets
        // a test compare the whole list exactly, whenever the hub happens to read.
        Strings sets;
        for (const std::string& command : sim.CommandLog())
            if (command.starts_with("@T"))
                sets.push_back(command);
        return sets;
    }

    RuntimeFolder folder;
    // The running test's name goes into the folder name; gtest has it ready while the fixture is
    // being constructed.
    MosquittoBroker broker{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    MatrixSimulator simulator;
    MatrixSimulator second;
    std::vector<std::unique_ptr<HubRunner>> runners;
    // Guards log, which the sink fills while the test's thread reads it.
    std::mutex logLock;
    std::condition_variable logged;
    Strings log;
};

// Labels and a preset go in over HTTP, an early client waits until they are published, and a
// second client then reads everything and expects each message to be a retained one. At the end a
// label is changed and the preset deleted, to see the discovery messages follow.
TEST_F(MqttEndToEndTest, ASubscriberFindsTheRetainedStateAndTheDiscoveryMessages)
{
    MatrixState state = MatrixState::FactoryDefaults();
    // The simulator counts from 0: this is output 7 showing input 2, read back below from
    // output/7/input as "2".
    state.routing[6] = 1;
    state.name = "Rack 3";
    // Set before the hub starts, so that the hub's first read already finds it.
    simulator.SetState(state);
    HubRunner& hub = StartHub("rack3");
    auto http = hub.Client();
    ASSERT_EQ(http.Request("PUT", "/api/labels",
                           R"({"inputs": ["Blu-ray","","Apple TV","","","","",""], "outputs": ["Hall","","","","","","","Bar"]})")
                  .status,
              200);
    // 201 because the preset is new. The last output is null, which leaves it out of the preset.
    ASSERT_EQ(http.Request("PUT", "/api/presets/stage", R"({"routing": [4,4,4,4,4,4,2,null]})").status, 201);
    {
        // This client is only a gate: once it has heard the preset's button, the changes made over
        // HTTP have reached the discovery messages. It is gone before the later client subscribes.
        auto early = Subscriber();
        WaitOnline(*early);
        ASSERT_TRUE(early->WaitFor("homeassistant/button/hdmi_matrix_rack3/preset_7374616765/config"));
    }

    // A subscriber that comes later finds it all retained.
    auto client = Subscriber();
    WaitOnline(*client);
    // A broker sets the retain flag on a message it had stored before the subscription, so the
    // flag shows that the value was waiting and not published just now. A missing message gives
    // "(none)", which fails a plain comparison readably and makes json::parse throw, which gtest
    // reports as a failure too.
    const auto value = [&](const std::string& topic) {
        const auto message = client->WaitFor(topic);
        EXPECT_TRUE(message && message->retained) << topic;
        return message ? message->payload : std::string("(none)");
    };
    EXPECT_EQ(value(kBase + "output/7/input"), "2");
    // Input 2 was given no label of its own, so its default name is published, while outputs on
    // input 1 show "Blu-ray".
    EXPECT_EQ(value(kBase + "output/7/input_label"), "Input 2");
    EXPECT_EQ(value(kBase + "output/1/input_label"), "Blu-ray");
    EXPECT_EQ(value(kBase + "output/8/label"), "Bar");
    EXPECT_EQ(value(kBase + "input/3/label"), "Apple TV");
    EXPECT_EQ(value(kBase + "name"), "Rack 3");
    // Compared as parsed JSON, so the order of keys and the spacing do not matter, but an extra or
    // missing field does.
    EXPECT_EQ(json::parse(value(kBase + "input/1/edid")), json::parse(R"({"mode":2,"modeName":"4K2K@60[YC420]","options":["2.0CH"]})"));
    EXPECT_EQ(json::parse(value(kBase + "network"))["mac"], "02:48:44:4D:58:01");
    const json link = json::parse(value(kBase + "link"));
    EXPECT_EQ(link["connected"], true);
    EXPECT_EQ(link["port"], "ttyMQTTA");
    EXPECT_EQ(json::parse(value(kBase + "presets")), json::array({"stage"}));

    // The discovery messages as Home Assistant reads them, whole.
    const json device = {{"identifiers", {"hdmi_matrix_rack3"}},
                         {"name", "Rack 3"},
                         {"manufacturer", "Quil"},
                         {"model", "HDMI 2.0 8x8 Matrix"},
                         {"sw_version", QUIL_VERSION},
                         {"connections", json::array({json::array({"mac", "02:48:44:4D:58:01"})})}};
    const json origin = {{"name", "hdmi-matrix-hub"}, {"sw_version", QUIL_VERSION}};
    const json availability = json::parse(
        R"([{"topic": "hdmi-matrix/rack3/availability", "payload_available": "online", "payload_not_available": "offline"}])");
    // Adds the three parts that each expected entity shares. The table below then lists only what
    // differs, while the comparison still covers the whole message.
    const auto entity = [&](json fields) {
        fields["device"] = device;
        fields["origin"] = origin;
        fields["availability"] = availability;
        return fields;
    };
    // Examples of each kind of entity looked at here: select, switch, button, binary sensor and
    // sensor. The state and command topics in them have to be the ones the hub really uses, since
    // Home Assistant learns them only from these messages.
    const struct {
        std::string topic;
        json payload;
    } discovery[] = {
        {kNode + "output_1/config", entity({{"name", "Hall"},
                                            {"unique_id", "hdmi_matrix_rack3_output_1"},
                                            {"default_entity_id", "select.hdmi_matrix_rack3_output_1"},
                                            {"state_topic", kBase + "output/1/input_label"},
                                            {"command_topic", kBase + "output/1/set"},
                                            {"options", {"Blu-ray", "Input 2", "Apple TV", "Input 4", "Input 5", "Input 6",
                                                         "Input 7", "Input 8"}},
                                            {"icon", "mdi:video-input-hdmi"}})},
        {kNode + "input_3_edid/config",
         entity({{"name", "Apple TV EDID"},
                 {"unique_id", "hdmi_matrix_rack3_input_3_edid"},
                 {"default_entity_id", "select.hdmi_matrix_rack3_input_3_edid"},
                 {"state_topic", kBase + "input/3/edid"},
                 {"value_template", "{{ value_json.modeName }}"},
                 {"command_topic", kBase + "cmd/edid"},
                 {"command_template", R"({"input": 3, "mode": "{{ value }}"})"},
                 {"options", json::parse(R"(["1080P","4K2K@30","4K2K@60[YC420]","4K2K@60[YC444]","Copy From TV1","Copy From TV2",)"
                                         R"("Copy From TV3","Copy From TV4","Copy From TV5","Copy From TV6","Copy From TV7",)"
                                         R"("Copy From TV8"])")},
                 {"entity_category", "config"},
                 {"icon", "mdi:monitor-screenshot"}})},
        {"homeassistant/switch/hdmi_matrix_rack3/power/config",
         entity({{"name", "Power"},
                 {"unique_id", "hdmi_matrix_rack3_power"},
                 {"default_entity_id", "switch.hdmi_matrix_rack3_power"},
                 {"state_topic", kBase + "power"},
                 {"value_template", "{{ value if value in ['on', 'off'] else 'None' }}"},
                 {"state_on", "on"},
                 {"state_off", "off"},
                 {"command_topic", kBase + "cmd/power"},
                 {"payload_on", R"({"power": "on"})"},
                 {"payload_off", R"({"power": "off"})"},
                 {"device_class", "switch"}})},
        {"homeassistant/button/hdmi_matrix_rack3/preset_7374616765/config",
         entity({{"name", "stage"},
                 {"unique_id", "hdmi_matrix_rack3_preset_7374616765"},
                 {"default_entity_id", "button.hdmi_matrix_rack3_preset_7374616765"},
                 {"command_topic", kBase + "cmd/preset"},
                 {"payload_press", "stage"},
                 {"icon", "mdi:playlist-play"}})},
        {"homeassistant/button/hdmi_matrix_rack3/refresh/config",
         entity({{"name", "Read state"},
                 {"unique_id", "hdmi_matrix_rack3_refresh"},
                 {"default_entity_id", "button.hdmi_matrix_rack3_refresh"},
                 {"command_topic", kBase + "cmd/refresh"},
                 {"payload_press", "PRESS"},
                 {"entity_category", "diagnostic"},
                 {"icon", "mdi:refresh"}})},
        {"homeassistant/binary_sensor/hdmi_matrix_rack3/link/config",
         entity({{"name", "Link"},
                 {"unique_id", "hdmi_matrix_rack3_link"},
                 {"default_entity_id", "binary_sensor.hdmi_matrix_rack3_link"},
                 {"state_topic", kBase + "link"},
                 {"value_template", "{{ 'ON' if value_json.connected else 'OFF' }}"},
                 {"device_class", "connectivity"},
                 {"entity_category", "diagnostic"}})},
        {"homeassistant/sensor/hdmi_matrix_rack3/name/config",
         entity({{"name", "Name"},
                 {"unique_id", "hdmi_matrix_rack3_name"},
                 {"default_entity_id", "sensor.hdmi_matrix_rack3_name"},
                 {"state_topic", kBase + "name"},
                 {"entity_category", "diagnostic"},
                 {"icon", "mdi:rename"}})},
    };
    for (const auto& d : discovery)
        EXPECT_EQ(json::parse(value(d.topic)), d.payload) << d.topic;
    // An output without a label falls back to its number, counted from 1.
    EXPECT_EQ(json::parse(value(kNode + "output_2/config"))["name"], "Output 2");
    // Power is unknown until a power command showed it.
    EXPECT_EQ(value(kBase + "power"), "unknown");
    // Restoring the defaults is not offered.
    for (const MqttTestMessage& m : client->Heard())
        EXPECT_EQ(m.topic.find("defaults"), std::string::npos) << m.topic;

    // A label changes the select's options; a deleted preset's button is removed.
    const std::size_t mark = client->Mark();
    ASSERT_EQ(http.Request("PUT", "/api/labels", R"({"inputs": ["Blu-ray","PC","Apple TV","","","","",""]})").status, 200);
    // The wait begins at the mark taken before the request, so the configuration heard earlier
    // cannot satisfy it. options[1] is input 2, listed as "Input 2" until now and as "PC" from
    // here on.
    const auto changed = client->WaitFor(kNode + "output_1/config", [](const std::string& p) {
        return json::parse(p)["options"][1] == "PC";
    }, 5s, mark);
    EXPECT_TRUE(changed);
    ASSERT_EQ(http.Request("DELETE", "/api/presets/stage").status, 200);
    // An empty retained payload is MQTT's way to delete a retained message, and Home Assistant
    // removes the entity when its configuration becomes empty.
    EXPECT_TRUE(client->WaitFor("homeassistant/button/hdmi_matrix_rack3/preset_7374616765/config",
                                [](const std::string& p) { return p.empty(); }, 5s, mark));
    EXPECT_TRUE(client->WaitFor(kBase + "presets", [](const std::string& p) { return p == "[]"; }, 5s, mark));
}

// One command as a client publishes it, and the full list of what the simulator must then have
// received, in order.
struct CommandCase {
    const char* topic;  // below hdmi-matrix/rack3/
    const char* payload;
    Strings onTheLine;  // the command and the read-back that follows it
};

// Runs the cases one after another on the same hub and device, so a later case may overwrite what
// an earlier one set; the state topics are checked only after the last.
TEST_F(MqttEndToEndTest, ACommandPutsItsExactBytesOnTheLineAndTheStateFollows)
{
    HubRunner& hub = StartHub("rack3");
    // The label is needed by the case that selects an input by its name, "Blu-ray", and expects
    // input 1 on the line.
    ASSERT_EQ(hub.Client().Request("PUT", "/api/labels", R"({"inputs": ["Blu-ray","","","","","","",""]})").status, 200);
    // Only output 8 has an input here. The null entries must send nothing, so recalling the preset
    // is expected to give the single command "@T 14 03 !".
    ASSERT_EQ(hub.Client().Request("PUT", "/api/presets/stage", R"({"routing": [null,null,null,null,null,null,null,4]})").status, 201);
    auto client = Subscriber();
    WaitOnline(*client);
    // Inputs go out counted from 0, so input 3 is 02. Outputs have codes of their own: 2 is 01, 3
    // is 02, 5 is 11, 8 is 14 and all is 04. The name leaves as two bytes for each Chinese
    // character instead of the three of UTF-8. The power commands are expected without a
    // read-back, and the refresh consists of reads alone.
    const CommandCase cases[] = {
        {"cmd/route", R"({"output": 5, "input": 3})", {"@T 11 02 !", "#upper:80/200"}},
        {"output/2/set", "Blu-ray", {"@T 01 00 !", "#upper:80/200"}},
        {"output/3/set", "7", {"@T 02 06 !", "#upper:80/200"}},
        {"output/all/set", "6", {"@T 04 05 !", "#upper:80/200"}},
        {"cmd/edid", R"({"input": 5, "mode": "4K2K@30", "options": ["HDR", "5.1CH"]})", {"@T 15 01 84 !", "#upper:80/300"}},
        {"cmd/power", R"({"power": "off"})", {"@T 0F 00 !"}},
        {"cmd/power", R"({"power": "on"})", {"@T 0F 01 !"}},
        {"cmd/name", R"({"name": "会议室 2"})", {"@T 19 type=\xBB\xE1\xD2\xE9\xCA\xD2 2 !", "@R 19 !"}},
        {"cmd/preset", "stage", {"@T 14 03 !", "#upper:80/200"}},
        {"cmd/refresh", "PRESS", {"#upper:80/200", "#upper:80/300", "#upper:80/100", "@R 19 !"}},
    };
    for (const CommandCase& c : cases) {
        // Emptied before each publish, so that the comparison sees this case's commands only.
        simulator.ClearCommandLog();
        client->Publish(kBase + c.topic, c.payload);
        // Waits for the number of commands, read-back included; the next line then compares their
        // bytes and order.
        EXPECT_TRUE(simulator.WaitForCommands(c.onTheLine.size(), 5s)) << c.topic;
        EXPECT_EQ(simulator.CommandLog(), c.onTheLine) << c.topic << " " << c.payload;
    }
    // The state topics follow what the device took.
    EXPECT_TRUE(client->WaitFor(kBase + "output/5/input", [](const std::string& p) { return p == "6"; }));
    // The last command wins: output 8 went to input 6 with all the others and then to 4 by the
    // preset, while output 5 kept the 6 and not the 3 of the first case.
    EXPECT_TRUE(client->WaitFor(kBase + "output/8/input", [](const std::string& p) { return p == "4"; }));
    EXPECT_TRUE(client->WaitFor(kBase + "name", [](const std::string& p) { return p == "会议室 2"; }));
    // The cases switch the power off and then on, so "on" is where it ends.
    EXPECT_TRUE(client->WaitFor(kBase + "power", [](const std::string& p) { return p == "on"; }));
    EXPECT_TRUE(client->WaitFor(kBase + "input/5/edid", [](const std::string& p) {
        return json::parse(p)["options"] == json::array({"HDR", "5.1CH"});
    }));
    // No case may have been refused along the way.
    EXPECT_EQ(client->Last(kBase + "error"), std::nullopt);
}

// Nobody sends the hub a command here: the change starts at the device and has to find its way to
// the topics by itself.
TEST_F(MqttEndToEndTest, AFrontPanelChangeAppearsOnItsStateTopic)
{
    StartHub("rack3");
    auto client = Subscriber();
    WaitOnline(*client);
    const std::size_t mark = client->Mark();
    simulator.FrontPanel([](MatrixState& s) {
        // Output 3 to input 5, as the topics count them.
        s.routing[2] = 4;
        s.name = "Front";
    });
    // No predicate, so any payload ends the wait; the value and the flag are checked separately
    // below.
    const auto routed = client->WaitFor(kBase + "output/3/input", nullptr, 5s, mark);
    ASSERT_TRUE(routed);
    EXPECT_EQ(routed->payload, "5");
    EXPECT_FALSE(routed->retained);  // heard live
    EXPECT_TRUE(client->WaitFor(kBase + "name", [](const std::string& p) { return p == "Front"; }, 5s, mark));
    // Only what changed is published again.
    const auto heard = client->Heard();
    // Output 4 was not touched, so nothing may appear on its topic after the mark. The messages
    // from before the mark, which include the retained state, are left out of the count.
    EXPECT_EQ(std::count_if(heard.begin() + static_cast<std::ptrdiff_t>(mark), heard.end(),
                            [](const MqttTestMessage& m) { return m.topic == kBase + "output/4/input"; }),
              0);
}

// A command that must be refused and the answer it must get; field names the part that is at
// fault. The payload is a std::string because some of them are built at run time.
struct RefusalCase {
    const char* topic;
    std::string payload;
    int status;
    const char* field;
};

// A command the device did not carry out is answered on the error topic with
// the same status and words as HTTP: refused in standby, acknowledged but
// ignored, no answer, offline; a done one only changes the state.
TEST_F(MqttEndToEndTest, EachOutcomeOfTheDeviceIsAnsweredAsHttpAnswersIt)
{
    // Subscribed before the hub starts, and under an id of its own, so the topics are built from
    // base and not from kBase.
    auto client = Subscriber();
    StartHub("rack4");
    const std::string base = "hdmi-matrix/rack4/";
    WaitOnline(*client, base);
    // Gives output 2 a known start. Input 7 is what the "ignored" case must name in its error, and
    // the input 3 asked for in each case then differs from it.
    client->Publish(base + "output/2/set", "7");
    ASSERT_TRUE(client->WaitFor(base + "output/2/input", [](const std::string& p) { return p == "7"; }));

    // The order matters. The first two cases leave output 2 on input 7. The silence of the third
    // costs the hub its link, so the fourth, with the same fault, is refused as offline with 503
    // instead of waiting for an answer again.
    const struct {
        const char* title;
        bool powerOn;
        SimulatorFaults faults;
        int status;
        const char* error;
    } cases[] = {
        {"refused in standby", false, {}, 409, "the device is in standby and refused it; power it on first"},
        {"ignored by the device", true, {.ignoreSets = true}, 409, "the device did not take it: output 2 shows input 7"},
        {"no answer", true, {.silent = true}, 504, "the device sent no answer within 2 s"},
        {"offline", true, {.silent = true}, 503, "the matrix is offline"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // The state is read, changed and written back, so that only the power differs and the
        // routing stays as the device has it.
        MatrixState device = simulator.State();
        device.powerOn = c.powerOn;
        simulator.SetState(device);
        simulator.SetFaults(c.faults);
        // Each case publishes on the same topic and is answered on the same topic; only the mark
        // tells its answer from the one before.
        const std::size_t mark = client->Mark();
        client->Publish(base + "output/2/set", "3");
        // A longer limit than elsewhere, since the 504 comes only after the hub has itself waited
        // 2 s for the device.
        const auto answer = client->WaitFor(base + "error", nullptr, 10s, mark);
        ASSERT_TRUE(answer);
        const json body = json::parse(answer->payload);
        EXPECT_EQ(body["topic"], base + "output/2/set");
        EXPECT_EQ(body["status"], c.status) << body;
        EXPECT_EQ(body["error"], c.error) << body;
    }
    // The silent device did switch (its fault applies and says nothing): 504 says the hub cannot tell.
    EXPECT_EQ(simulator.State().routing[1], 2);
}

// Three parts: a retained command refused once and not again after a restart, a table of bad
// payloads each answered with its status and field, and a good command at the end that shows
// nothing else reached the device.
TEST_F(MqttEndToEndTest, ARefusedPayloadSendsNothingAndIsAnsweredOnTheErrorTopic)
{
    // A command the broker kept from before would run at every connect: it is refused.
    auto client = Subscriber();
    // The last argument asks the broker to retain it. It is published before the hub exists, so
    // the hub meets it when it subscribes.
    client->Publish(kBase + "cmd/route", R"({"output": 1, "input": 3})", true);
    StartHub("rack3");
    WaitOnline(*client);
    const auto stale = client->WaitFor(kBase + "error");
    ASSERT_TRUE(stale);
    EXPECT_EQ(json::parse(stale->payload)["field"], "retain");
    // The hub takes it off the broker: refused once, logged once, not again at the next start.
    EXPECT_TRUE(client->WaitFor(kBase + "cmd/route", [](const std::string& p) { return p.empty(); }));
    // Ends the first hub completely before the next one starts with the same id on the same port.
    runners.clear();
    // Taken after the first hub has ended, so that neither its "online" nor its error message can
    // satisfy the waits for the second.
    const std::size_t restarted = client->Mark();
    StartHub("rack3");
    WaitOnline(*client, kBase, restarted);
    // The broker hands retained messages over before live ones: once this one is
    // carried out, a retained command would have been heard.
    // (An input other than the one output 1 shows at the start, so that its own answer is waited for.)
    client->Publish(kBase + "cmd/route", R"({"output": 1, "input": 4})");
    ASSERT_TRUE(client->WaitFor(kBase + "output/1/input", [](const std::string& p) { return p == "4"; }, 5s, restarted));
    // With 0 ms this only looks through what has already been heard since the restart.
    EXPECT_FALSE(client->WaitFor(kBase + "error", nullptr, 0ms, restarted));
    {
        std::lock_guard hold(logLock);
        // The log runs on through the restart, so the one line is counted over both hubs.
        EXPECT_EQ(std::ranges::count_if(log, [](const std::string& l) { return l.find("(retain ") != std::string::npos; }),
                  1);
    }
    // Forgets the good route of the restart check, so that the list at the end starts empty.
    simulator.ClearCommandLog();
    // The same bad number is blamed on different fields depending on where it stands: 1e400, too
    // large for a double, is a bad body in a JSON command, a bad input as the plain payload of
    // output/1/set, and a bad output within the topic. The size limit is tried with 70 * 1024 =
    // 71680 spaces and answers 413. A name that contains a device command must be refused, since a
    // name is written to the line as part of a command.
    const RefusalCase cases[] = {
        {"cmd/route", "{bad", 400, "body"},
        {"cmd/route", R"({"output": 9, "input": 1})", 400, "output"},
        {"output/9/set", "1", 400, "output"},
        {"output/1/set", "Nowhere", 400, "input"},
        {"cmd/name", R"({"name": "Lab @T 0F 00 !"})", 400, "name"},
        {"cmd/edid", R"({"input": 1, "mode": 99})", 400, "mode"},
        {"cmd/power", R"({"power": "maybe"})", 400, "power"},
        {"cmd/preset", "missing", 404, "name"},
        {"cmd/route", std::string(70 * 1024, ' '), 413, "payload"},
        {"cmd/send", R"({"command": "@T 51 !"})", 400, "topic"},
        {"cmd/route", R"({"output": 1e400, "input": 2})", 400, "body"},
        {"cmd/route", "[-1e999]", 400, "body"},
        {"cmd/edid", R"({"input": 1, "mode": )" + std::string(5000, '1') + "}", 400, "body"},
        {"cmd/name", R"({"name": "\ud800"})", 400, "body"},
        {"cmd/power", "1e400", 400, "body"},
        {"output/1/set", "1e400", 400, "input"},
        {"output/1e400/set", "1", 400, "output"},
    };
    for (const RefusalCase& c : cases) {
        const std::size_t mark = client->Mark();
        client->Publish(kBase + c.topic, c.payload);
        const auto answer = client->WaitFor(kBase + "error", nullptr, 5s, mark);
        ASSERT_TRUE(answer) << c.topic << " " << c.payload.substr(0, 40);
        const json body = json::parse(answer->payload);
        // The answer repeats the full topic of the command, which is how a client tells which of
        // its commands was refused.
        EXPECT_EQ(body["topic"], kBase + c.topic);
        EXPECT_EQ(body["status"], c.status) << c.topic << " " << body;
        EXPECT_EQ(body["field"], c.field) << c.topic << " " << body;
        EXPECT_FALSE(answer->retained);
    }
    // Then a good one: the only set command on the line is its own.
    client->Publish(kBase + "cmd/route", R"({"output": 1, "input": 2})");
    // Output 1 was on input 4 since the restart check, so the 2 shows that this command was
    // carried out. By then a refused command that had slipped through would be in the simulator's
    // log as well.
    ASSERT_TRUE(client->WaitFor(kBase + "output/1/input", [](const std::string& p) { return p == "2"; }));
    EXPECT_EQ(SetCommands(simulator), Strings{"@T 00 01 !"});
}

// The broker keeps nothing over a restart, so whatever a client finds afterwards has been
// published again by the hub, including the changes made while there was no broker.
TEST_F(MqttEndToEndTest, AfterTheBrokerIsKilledAndBackTheHubReconnectsAndRepublishes)
{
    HubRunner& hub = StartHub("rack3");
    {
        // Makes sure that the hub was online before the broker dies; the client itself is closed
        // first.
        auto client = Subscriber();
        WaitOnline(*client);
    }
    broker.Kill();
    // Meanwhile the device link goes on: a request and a front-panel change.
    ASSERT_EQ(hub.Client().Post("/api/route", R"({"output": 4, "input": 8})").status, 200);
    // Output 6 to input 3. No command and no HTTP request announces it, so the hub has to carry it
    // over from the device alone.
    simulator.FrontPanel([](MatrixState& s) { s.routing[5] = 2; });
    ASSERT_TRUE(broker.Start());  // on the same port, with nothing retained
    // A new client with an empty memory: an "online" can only come from after the restart.
    auto client = Subscriber();
    WaitOnline(*client);
    EXPECT_TRUE(client->WaitFor(kBase + "output/4/input", [](const std::string& p) { return p == "8"; }));
    EXPECT_TRUE(client->WaitFor(kBase + "output/6/input", [](const std::string& p) { return p == "3"; }));
    // The discovery messages were lost with the broker too, and Home Assistant would miss them at
    // its own next start.
    EXPECT_TRUE(client->WaitFor(kNode + "output_1/config"));
    // Commands work again.
    simulator.ClearCommandLog();
    client->Publish(kBase + "cmd/route", R"({"output": 1, "input": 2})");
    EXPECT_TRUE(client->WaitFor(kBase + "output/1/input", [](const std::string& p) { return p == "2"; }));
    EXPECT_EQ(SetCommands(simulator), Strings{"@T 00 01 !"});
}

// Follows one hub through loss and return of its device; the broker stays up throughout, so each
// change shows on the availability and link topics of a client that is connected all the time.
TEST_F(MqttEndToEndTest, TheDevicesHangupTurnsAvailabilityOfflineAndPlugBackOnline)
{
    StartHub("rack3");
    auto client = Subscriber();
    WaitOnline(*client);
    const std::size_t mark = client->Mark();
    simulator.Stop();  // hangup
    ASSERT_TRUE(client->WaitFor(kBase + "availability", [](const std::string& p) { return p == "offline"; }, 5s, mark));
    EXPECT_TRUE(client->WaitFor(kBase + "link", [](const std::string& p) { return json::parse(p)["connected"] == false; },
                                5s, mark));
    // Refused while offline, and said so.
    const std::size_t asked = client->Mark();
    client->Publish(kBase + "cmd/route", R"({"output": 1, "input": 2})");
    const auto answer = client->WaitFor(kBase + "error", nullptr, 5s, asked);
    ASSERT_TRUE(answer);
    EXPECT_EQ(json::parse(answer->payload)["status"], 503);
    // Without this mark the "online" from the start of the test would satisfy the wait below.
    const std::size_t back = client->Mark();
    // The same port name as before, which is where the hub looks for its device.
    ASSERT_TRUE(simulator.Start("ttyMQTTA"));  // plug
    EXPECT_TRUE(client->WaitFor(kBase + "availability", [](const std::string& p) { return p == "online"; }, 5s, back));
    // Back: no error now, the last one kept with its time.
    const auto link = client->WaitFor(kBase + "link", [](const std::string& p) { return json::parse(p)["connected"] == true; },
                                      5s, back);
    ASSERT_TRUE(link);
    const json up = json::parse(link->payload);
    // lastError describes the present and is null again with the link up, while lastFailure keeps
    // the words and the time of what went wrong.
    EXPECT_EQ(up["lastError"], nullptr) << up;
    EXPECT_TRUE(up["lastFailure"]["error"].is_string() && up["lastFailure"]["at"].is_string()) << up;
}

// A clean stop leaves the link down before "offline", so that no subscriber
// finds "connected" beside "offline"; after a kill only availability (the will) is current.
TEST_F(MqttEndToEndTest, ACleanStopPublishesTheLinkDownBeforeOffline)
{
    StartHub("rack3");
    auto client = Subscriber();
    WaitOnline(*client);
    const std::size_t mark = client->Mark();
    // Destroying the runner is the clean stop. The client goes on listening, so it hears the hub's
    // last messages live.
    runners.clear();
    // "offline" is expected to be the last message, so once it is here the list below is complete.
    ASSERT_TRUE(client->WaitFor(kBase + "availability", [](const std::string& p) { return p == "offline"; }, 5s, mark));
    const auto heard = client->Heard();
    std::vector<std::string> order;
    // A link message is cut down to its connected field, because the rest of it is not this test's
    // matter. Other messages keep topic and payload, so an unexpected one breaks the comparison.
    for (auto m = heard.begin() + static_cast<std::ptrdiff_t>(mark); m != heard.end(); ++m)
        order.push_back(m->topic == kBase + "link" ? "link connected=" + json::parse(m->payload)["connected"].dump()
                                                   : m->topic + "=" + m->payload);
    EXPECT_EQ(order, (Strings{"link connected=false", kBase + "availability=offline"}));
    // As the broker keeps it for those that come later.
    auto later = Subscriber();
    // The later client sees only what was stored: the retain flag shows that the broker kept the
    // link message of the stop.
    const auto kept = later->WaitFor(kBase + "link");
    ASSERT_TRUE(kept && kept->retained);
    const json link = json::parse(kept->payload);
    EXPECT_EQ(link["connected"], false);
    // Why it is down: no hub holds the line.
    EXPECT_EQ(link["lastError"], "the hub stopped") << link;
}

// Causes a change on each side, by command on a and at the front panel on b, and checks that each
// shows up under its own hub's topics and device only.
TEST_F(MqttEndToEndTest, TwoHubsWithTwoMatricesOnOneBrokerStayApart)
{
    ASSERT_TRUE(second.Start("ttyMQTTB"));
    // Each hub gets its own configuration file, id and port; the broker is all they share.
    StartHub("a", "ttyMQTTA", HubRunner::ConfigPath() + ".a");
    StartHub("b", "ttyMQTTB", HubRunner::ConfigPath() + ".b");
    auto client = Subscriber();
    WaitOnline(*client, "hdmi-matrix/a/");
    WaitOnline(*client, "hdmi-matrix/b/");
    simulator.ClearCommandLog();
    second.ClearCommandLog();
    const std::size_t mark = client->Mark();

    client->Publish("hdmi-matrix/a/cmd/route", R"({"output": 1, "input": 5})");
    // Output 2 to input 7 on the second device. It is no command, so it must not appear in the
    // second simulator's command log.
    second.FrontPanel([](MatrixState& s) { s.routing[1] = 6; });
    ASSERT_TRUE(client->WaitFor("hdmi-matrix/a/output/1/input", [](const std::string& p) { return p == "5"; }, 5s, mark));
    ASSERT_TRUE(client->WaitFor("hdmi-matrix/b/output/2/input", [](const std::string& p) { return p == "7"; }, 5s, mark));
    // A last command on b proves that b has heard everything before it.
    client->Publish("hdmi-matrix/b/cmd/route", R"({"output": 8, "input": 3})");
    ASSERT_TRUE(client->WaitFor("hdmi-matrix/b/output/8/input", [](const std::string& p) { return p == "3"; }, 5s, mark));
    // Output 1 to input 5, and nothing of what was sent to b.
    EXPECT_EQ(SetCommands(simulator), Strings{"@T 00 04 !"});
    EXPECT_EQ(SetCommands(second), Strings{"@T 14 02 !"});
    const auto heard = client->Heard();
    // Hub a may have published an input topic for output 1 alone; anything else there would be b's
    // change or a needless repeat.
    for (auto m = heard.begin() + static_cast<std::ptrdiff_t>(mark); m != heard.end(); ++m) {
        if (m->topic.starts_with("hdmi-matrix/a/output/") && m->topic.ends_with("/input")) {
            EXPECT_EQ(m->topic, "hdmi-matrix/a/output/1/input") << m->payload;
        }
    }
    // The other device's change would show here: output 2 of the first still has input 2, and
    // output 1 of the second still has input 1.
    EXPECT_EQ(simulator.State().routing[1], 1);
    EXPECT_EQ(second.State().routing[0], 0);
}

// A throwaway CA in folder (ca.pem), and when asked a certificate for 127.0.0.1 it signed.
bool MakeCertificates(const std::filesystem::path& folder, bool server)
{
    const std::string f = folder.string() + "/";
    // The folder must exist, since the script begins by changing into it. The keys are written
    // without a passphrase, so that the broker can read its key unattended. The address goes into
    // a subjectAltName entry of type IP, because that is what a client compares when it connects
    // to an address.
    std::string script = "cd " + f + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
                         " -subj /CN=test-ca -keyout ca.key -out ca.pem";
    if (server)
        script += " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1"
                  " -keyout server.key -out server.csr"
                  " && printf 'subjectAltName=IP:127.0.0.1\\n' > server.ext"
                  " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1"
                  " -extfile server.ext -out server.pem";
    // The steps are joined with &&, so one that fails gives false; their output is thrown away.
    return std::system((script + " >/dev/null 2>&1").c_str()) == 0;
}

// Tries three hubs in turn against one TLS broker: with the wrong CA, with the right CA but
// another host name, and with both right. Only the last may connect.
TEST_F(MqttEndToEndTest, OverTlsTheBrokersCertificateIsChecked)
{
    const std::filesystem::path ours = broker.Folder() / "tls";
    // Both CAs carry the same subject, test-ca, so the first hub's refusal rests on the key that
    // signed and not on a differing name.
    const std::filesystem::path other = broker.Folder() / "other";
    std::filesystem::create_directories(ours);
    std::filesystem::create_directories(other);
    ASSERT_TRUE(MakeCertificates(ours, true)) << "openssl";
    ASSERT_TRUE(MakeCertificates(other, false)) << "openssl";
    // The fixture has already started the broker without TLS. It must end before it can start
    // again with certificates, and it keeps its port.
    broker.Kill();
    ASSERT_TRUE(broker.Start("allow_anonymous true\ncafile " + (ours / "ca.pem").string() + "\ncertfile "
                             + (ours / "server.pem").string() + "\nkeyfile " + (ours / "server.key").string() + "\n"));
    const std::string url = "mqtts://127.0.0.1:" + std::to_string(broker.Port());

    // Signed by another CA, or for another name: no connection, and said so.
    StartHub("rack3", "ttyMQTTA", HubRunner::ConfigPath() + ".other", url, (other / "ca.pem").string());
    EXPECT_TRUE(WaitForLog("mqtt: no connection to " + url + ": A TLS error occurred."));
    runners.clear();
    // localhost leads to the same broker, but the certificate names only 127.0.0.1. The CA is
    // right this time, so the name alone is the reason for the refusal.
    const std::string byName = "mqtts://localhost:" + std::to_string(broker.Port());
    StartHub("rack3", "ttyMQTTA", HubRunner::ConfigPath() + ".name", byName, (ours / "ca.pem").string());
    EXPECT_TRUE(WaitForLog("mqtt: no connection to " + byName + ": A TLS error occurred."));
    runners.clear();
    // Looks over the whole log so far, both refused hubs included. It has to stand before the
    // third hub, whose connection writes just this line.
    EXPECT_FALSE(WaitForLog("mqtt: connected", 0ms));

    // Signed by the CA it is given: connected.
    StartHub("rack3", "ttyMQTTA", HubRunner::ConfigPath() + ".ours", url, (ours / "ca.pem").string());
    EXPECT_TRUE(WaitForLog("mqtt: connected to " + url));
}

// The hub as a program, its standard error kept, killed at the end.
class HubProgram {
public:
    // Starts the program with both its outputs on one pipe. The pipe's own ends are closed on
    // exec, while the copies made by dup2 stay open in the child. If the pipe or the spawn fails,
    // pid_ stays -1 and there is nothing to kill.
    HubProgram(std::vector<std::string> args, const std::vector<std::string>& environment = {})
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // By convention the first argument is the program itself.
        args.insert(args.begin(), HUB_PROGRAM);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The given variables stand before the inherited ones, so that a lookup that takes the
        // first match finds the test's value.
        std::vector<std::string> env = environment;
        for (char** e = environ; *e != nullptr; ++e)
            env.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        if (::posix_spawn(&pid_, HUB_PROGRAM, &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // Only the read end is kept. With the write end closed on this side, a read reports the
        // end of the output once the program is gone.
        output_ = out[0];
    }
    ~HubProgram()
    {
        // Before the pipe is closed, because Kill still reads the program's last output from it.
        Kill();
        ::close(output_);
    }
    // Output until it holds text, or the time is up.
    std::string ReadUntil(const std::string& text, std::chrono::milliseconds timeout = 5000ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // seen_ is kept between calls, so text that came during an earlier call is found at once,
        // without reading.
        while (seen_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{output_, POLLIN, 0};
            // Waits in steps of 50 ms, so that the deadline is checked even while the program says
            // nothing.
            if (::poll(&fd, 1, 50) <= 0)
                continue;
            char buffer[1024];
            const ssize_t count = ::read(output_, buffer, sizeof buffer);
            // End of the output or an error: no more will come, so what there is gets returned
            // before the time is up.
            if (count <= 0)
                break;
            seen_.append(buffer, static_cast<std::size_t>(count));
        }
        return seen_;
    }
    int Wait()
    {
        int status = 0;
        // Tries again when a signal interrupts the wait, and does nothing when there is no child
        // left.
        while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        // Asks for a byte the output is not expected to hold, so this collects everything still in
        // the pipe until its end or for 200 ms.
        ReadUntil("\x01", 200ms);
        // A program ended by a signal has no exit status and gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Kill()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        // Reaps the child and gathers its last output, so that it can still be examined after the
        // kill.
        Wait();
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string seen_;
};

// Runs the hub as a separate program, because the test needs its exit status, its environment and
// a death without any cleanup. Three runs: a credentials file others may read, a wrong password,
// and the right one.
TEST_F(MqttEndToEndTest, WithCredentialsTheHubConnectsNeverLogsThePasswordAndItsDeathLeavesOffline)
{
    // A broker that wants a user.
    const std::string passwords = (broker.Folder() / "passwords").string();
    ASSERT_EQ(std::system(("mosquitto_passwd -c -b " + passwords + " hub 's3cret pass' >/dev/null 2>&1").c_str()), 0)
        << "mosquitto_passwd (package mosquitto)";
    // Started again on the same port, now turning away clients without a user.
    broker.Kill();
    ASSERT_TRUE(broker.Start("allow_anonymous false\npassword_file " + passwords + "\n"));
    const std::string credentials = (broker.Folder() / "credentials").string();
    // The user on the first line and the password on the second; the space belongs to the
    // password.
    std::ofstream(credentials) << "hub\ns3cret pass\n";
    ::chmod(credentials.c_str(), 0644);
    const std::string config = (broker.Folder() / "hub.json").string();
    // Port 0 for --listen lets the system choose, so that runs do not collide. The id rack3 makes
    // kBase fit this hub too.
    const std::vector<std::string> args = {"--port", "ttyMQTTA", "--listen", "127.0.0.1:0", "--config", config,
                                           "--share", "ttyHUBcred", "--mqtt", broker.Url(), "--id", "rack3"};

    // Readable by others: refused before anything is opened.
    {
        std::vector<std::string> words = args;
        words.insert(words.end(), {"--mqtt-credentials", credentials});
        HubProgram hub(words);
        // Returns only when the program ends by itself, so it also shows that the hub gives up
        // instead of running on without credentials.
        EXPECT_EQ(hub.Wait(), 78);
        // Wait has already collected the output, so the words are looked up in what was kept.
        EXPECT_NE(hub.ReadUntil("chmod").find(credentials + ": group or others may read it; chmod 600 it"),
                  std::string::npos);
    }
    // A wrong password from the environment: refused by the broker, and said without the password.
    {
        // No credentials file this time: the user and the password come from the environment
        // alone.
        HubProgram hub(args, {"HDMI_MATRIX_MQTT_USER=hub", "HDMI_MATRIX_MQTT_PASSWORD=wrong-pass"});
        const std::string said = hub.ReadUntil("refused");
        EXPECT_NE(said.find("mqtt: no connection to " + broker.Url() + ": the broker refused the connection"),
                  std::string::npos) << said;
        EXPECT_EQ(said.find("wrong-pass"), std::string::npos) << said;
    }
    ::chmod(credentials.c_str(), 0600);
    // The test's own client has to log in as well, since this broker takes no anonymous users.
    MqttTestClient client(broker.Port(), {"hdmi-matrix/#"}, MqttTestClient::Login{"hub", "s3cret pass"});
    ASSERT_TRUE(client.Connected());
    std::vector<std::string> words = args;
    words.insert(words.end(), {"--mqtt-credentials", credentials});
    HubProgram hub(words);
    // The hub must be online before it is killed: the broker knows a last will only from a client
    // that has connected.
    WaitOnline(client);
    const std::size_t mark = client.Mark();
    hub.Kill();  // SIGKILL: only the broker's last will can say it
    EXPECT_TRUE(client.WaitFor(kBase + "availability", [](const std::string& p) { return p == "offline"; }, 5s, mark));
    // Reads nothing more: Kill has gathered the rest, and this returns all the output of the run.
    const std::string said = hub.ReadUntil("", 0ms);
    EXPECT_NE(said.find("mqtt: connected to " + broker.Url()), std::string::npos) << said;
    // Looks for the first word only, so a password that was cut at its space would be found too.
    EXPECT_EQ(said.find("s3cret"), std::string::npos) << said;
}

}  // namespace
