// The hub's MQTT parts without a broker: the --mqtt options and URL, the
// topic id, the credentials file, the topics' commands, the names a select
// shows for the inputs, and every discovery message against the keys and
// value types Home Assistant's MQTT schemas accept.
#include "DeviceRequests.h"
#include "HomeAssistantDiscovery.h"
#include "HubState.h"
#include "HubOptions.h"
#include "MqttSettings.h"
#include "MqttTopics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string ParseError(std::vector<std::string> args)
{
    args.insert(args.begin(), {"--port", "ttyUSB0"});
    const ParsedHubOptions parsed = HubOptionsParser::Parse(args, std::nullopt);
    return parsed.options ? std::string() : parsed.error;
}

TEST(MqttSettings, TakesABrokerUrlWithoutUserOrPassword)
{
    const struct {
        const char* url;
        const char* host;  // nullptr: refused
        unsigned port;
        bool tls;
    } cases[] = {
        {"mqtt://broker.lan", "broker.lan", 1883, false},
        {"mqtt://10.0.0.5:1884", "10.0.0.5", 1884, false},
        {"mqtts://broker.lan", "broker.lan", 8883, true},
        {"mqtts://broker.lan:8884/", "broker.lan", 8884, true},
        {"mqtt://[::1]:1883", "::1", 1883, false},
        {"http://broker.lan", nullptr, 0, false},
        {"mqtt://", nullptr, 0, false},
        {"mqtt://broker.lan:0", nullptr, 0, false},
        {"mqtt://broker.lan:65536", nullptr, 0, false},
        {"mqtt://broker.lan:01883", nullptr, 0, false},
        {"mqtt://broker.lan/path", nullptr, 0, false},
        {"mqtt://a b", nullptr, 0, false},
    };
    for (const auto& c : cases) {
        MqttSettings settings;
        settings.url = c.url;
        const auto fault = settings.ParseUrl();
        EXPECT_EQ(!fault, c.host != nullptr) << c.url << ": " << fault.value_or("");
        if (c.host == nullptr || fault)
            continue;
        EXPECT_EQ(settings.host, c.host) << c.url;
        EXPECT_EQ(settings.port, c.port) << c.url;
        EXPECT_EQ(settings.tls, c.tls) << c.url;
    }
}

TEST(MqttSettings, TheCommandLineNeverCarriesAPasswordAndTheIdMustSuitATopic)
{
    EXPECT_EQ(ParseError({"--mqtt", "mqtt://hub:secret@broker.lan"}),
              "'--mqtt' must not hold a user or password (the command line shows in ps); give them with "
              "--mqtt-credentials FILE or HDMI_MATRIX_MQTT_USER and HDMI_MATRIX_MQTT_PASSWORD");
    EXPECT_EQ(ParseError({"--mqtt", "mqtt://broker.lan", "--id", "a/b"}),
              "'--id' may hold only letters, digits, _ and - (it names MQTT topics), not 'a/b'");
    for (const std::string id : {"+", "#", "a b", "", "é", "a\nb"})
        EXPECT_NE(ParseError({"--mqtt", "mqtt://broker.lan", "--id", id}), "") << id;
    EXPECT_NE(ParseError({"--mqtt", "mqtt://broker.lan", "--id", std::string(65, 'a')}), "");
    EXPECT_EQ(ParseError({"--mqtt", "mqtt://broker.lan", "--id", "Room_2-a"}), "");
    EXPECT_EQ(ParseError({"--id", "room2"}), "'--id' goes with '--mqtt URL'");
    EXPECT_EQ(ParseError({"--mqtt", "mqtt://broker.lan", "--mqtt-ca", "/etc/ca.pem"}),
              "'--mqtt-ca' needs a file name and an mqtts:// broker");
    EXPECT_EQ(ParseError({"--mqtt", "mqtts://broker.lan", "--mqtt-ca", "/etc/ca.pem"}), "");
    EXPECT_EQ(ParseError({"--mqtt", "mqtt://broker.lan", "--discovery-prefix", "ha/#"}),
              "'--discovery-prefix' must not hold +, # or a control character");
    const ParsedHubOptions parsed =
        HubOptionsParser::Parse({"--port", "ttyUSB0", "--mqtt", "mqtt://broker.lan", "--discovery-prefix", ""}, std::nullopt);
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.options->mqtt.discoveryPrefix, "");
    EXPECT_EQ(parsed.options->mqtt.port, 1883);
}

TEST(MqttSettings, ReadsCredentialsFromAFileOnlyTheUserMayRead)
{
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("mqtt-credentials-" + std::to_string(::getpid()));
    std::ofstream(file) << "hub\nse cret:1\n";
    MqttSettings settings;
    settings.credentialsFile = file.string();
    std::optional<MqttCredentials> credentials;
    std::string error;
    ::chmod(file.c_str(), 0640);
    EXPECT_FALSE(settings.LoadCredentials(credentials, error));
    EXPECT_EQ(error, file.string() + ": group or others may read it; chmod 600 it");
    ::chmod(file.c_str(), 0600);
    ASSERT_TRUE(settings.LoadCredentials(credentials, error)) << error;
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->user, "hub");
    EXPECT_EQ(credentials->password, "se cret:1");
    std::ofstream(file) << "\n";
    EXPECT_FALSE(settings.LoadCredentials(credentials, error));
    std::filesystem::remove(file);
    EXPECT_FALSE(settings.LoadCredentials(credentials, error));

    // Without a file, from the environment; nothing when no user is named.
    settings.credentialsFile.clear();
    ::unsetenv("HDMI_MATRIX_MQTT_USER");
    ASSERT_TRUE(settings.LoadCredentials(credentials, error));
    EXPECT_FALSE(credentials);
    ::setenv("HDMI_MATRIX_MQTT_USER", "hub", 1);
    ::setenv("HDMI_MATRIX_MQTT_PASSWORD", "pw", 1);
    ASSERT_TRUE(settings.LoadCredentials(credentials, error));
    EXPECT_EQ(credentials->password, "pw");
    ::unsetenv("HDMI_MATRIX_MQTT_USER");
    ::unsetenv("HDMI_MATRIX_MQTT_PASSWORD");
}

TEST(MqttTopics, TurnsACommandIntoTheTypedRequestItMakes)
{
    HubConfig config;
    config.labels.inputs = {"Blu-ray", "", "PC", "PC", "", "", "", ""};
    EXPECT_EQ(MqttTopics::InputOptions(config.labels),
              (std::array<std::string, 8>{"Blu-ray", "Input 2", "PC (3)", "PC (4)", "Input 5", "Input 6", "Input 7", "Input 8"}));
    const struct {
        const char* topic;
        const char* payload;
        std::vector<std::string> commands;  // none: a preset to recall, or refused
        const char* presetOrField;          // the preset's name, or the field at fault
        bool refused;
    } cases[] = {
        {"cmd/route", R"({"output": 1, "input": 2})", {"@T 00 01 !"}, "", false},
        {"cmd/edid", R"({"input": 2, "mode": "1080P", "options": ["HDR"]})", {"@T 06 00 80 !"}, "", false},
        {"cmd/power", R"({"power": "off"})", {"@T 0F 00 !"}, "", false},
        {"cmd/name", R"({"name": "Hall"})", {"@T 19 type=Hall !"}, "", false},
        {"cmd/preset", "Stage 1/2", {}, "Stage 1/2", false},
        {"cmd/refresh", "PRESS", {}, "", false},
        {"output/3/set", "7", {"@T 02 06 !"}, "", false},
        {"output/3/set", "PC (4)", {"@T 02 03 !"}, "", false},
        {"output/all/set", "Blu-ray", {"@T 04 00 !"}, "", false},
        // Refused with the API's own words and fields.
        {"cmd/edid", "{}", {}, "input", true},
        {"cmd/power", "x", {}, "body", true},
        {"cmd/power", R"({"power": "standby"})", {}, "power", true},
        {"cmd/name", "{}", {}, "name", true},
        {"cmd/preset", "", {}, "name", true},
        {"output/9/set", "1", {}, "output", true},
        {"output/3/set", "PC", {}, "input", true},
        {"output/x/set", "1", {}, "output", true},
        {"cmd/send", "{}", {}, "topic", true},
        {"cmd/defaults", "{}", {}, "topic", true},
    };
    for (const auto& c : cases) {
        const auto command = MqttTopics::CommandFor(c.topic, c.payload, config);
        if (c.refused) {
            ASSERT_TRUE(std::holds_alternative<FieldError>(command)) << c.topic << " " << c.payload;
            EXPECT_EQ(std::get<FieldError>(command).field, c.presetOrField) << c.topic << " " << c.payload;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<MqttTopics::Command>(command))
            << c.topic << " " << c.payload << ": " << std::get<FieldError>(command).Text();
        const MqttTopics::Command& typed = std::get<MqttTopics::Command>(command);
        EXPECT_EQ(typed.request ? typed.request->commands : std::vector<std::string>{}, c.commands) << c.topic;
        EXPECT_EQ(typed.preset, c.presetOrField) << c.topic;
    }
}

// The JSON parser stops at a NUL byte; a command with one anywhere is refused
// rather than carried out as far as the NUL.
TEST(MqttTopics, RefusesACommandWithANulByte)
{
    const std::string payload = std::string(R"({"output": 1, "input": 3})") + '\0' + "junk";
    const auto command = MqttTopics::CommandFor("cmd/route", payload, HubConfig{});
    ASSERT_TRUE(std::holds_alternative<FieldError>(command));
    EXPECT_EQ(std::get<FieldError>(command).Text(), "body is not valid JSON: holds a NUL byte");
}

// Every name a select offers is taken on its command topic and routes that
// input, whatever the labels: shared, numbers, or a suffix that meets a label.
TEST(MqttTopics, EveryInputNameASelectOffersRoutesItsInput)
{
    const struct {
        std::array<std::string, 8> labels;
        std::array<std::string, 8> names;
    } cases[] = {
        {{"Apple TV", "Apple TV", "", "", "", "", "", ""},
         {"Apple TV (1)", "Apple TV (2)", "Input 3", "Input 4", "Input 5", "Input 6", "Input 7", "Input 8"}},
        // A label that is another input's default name.
        {{"Input 2", "", "", "", "", "", "", ""},
         {"Input 2 (1)", "Input 2 (2)", "Input 3", "Input 4", "Input 5", "Input 6", "Input 7", "Input 8"}},
        // A label that reads as a number would route that number.
        {{"", "", "", "", "3", "", "", ""},
         {"Input 1", "Input 2", "Input 3", "Input 4", "3 (5)", "Input 6", "Input 7", "Input 8"}},
        // The suffix of two shared labels meets a third label.
        {{"A (2)", "A", "A", "", "", "", "", ""},
         {"A (2) (1)", "A (2) (2)", "A (3)", "Input 4", "Input 5", "Input 6", "Input 7", "Input 8"}},
    };
    for (const auto& c : cases) {
        HubConfig config;
        config.labels.inputs = c.labels;
        const auto names = MqttTopics::InputOptions(config.labels);
        EXPECT_EQ(names, c.names) << c.labels[0];
        for (int input = 1; input <= 8; ++input) {
            const std::string& name = names[static_cast<std::size_t>(input - 1)];
            const auto command = MqttTopics::CommandFor("output/1/set", name, config);
            ASSERT_TRUE(std::holds_alternative<MqttTopics::Command>(command)) << name;
            const auto expected = DeviceRequests::Route(1, input);
            EXPECT_EQ(std::get<MqttTopics::Command>(command).request->commands,
                      std::get<DeviceRequest>(expected).commands)
                << name;
        }
    }
}

// What Home Assistant's MQTT schemas take, per component (select, button,
// switch, binary_sensor, sensor), for the device, the origin and an
// availability entry: each key with the type of its value. No abbreviations
// are published, so none stand here.
enum class Kind { Text, Flag, Whole, Texts, Pairs, Device, Origin, Availability };
using Schema = std::map<std::string, Kind>;

const Schema kEntityKeys = {
    {"availability", Kind::Availability}, {"availability_mode", Kind::Text}, {"availability_template", Kind::Text},
    {"availability_topic", Kind::Text},   {"default_entity_id", Kind::Text}, {"device", Kind::Device},
    {"enabled_by_default", Kind::Flag},   {"encoding", Kind::Text},          {"entity_category", Kind::Text},
    {"entity_picture", Kind::Text},       {"icon", Kind::Text},              {"json_attributes_template", Kind::Text},
    {"json_attributes_topic", Kind::Text}, {"name", Kind::Text},             {"origin", Kind::Origin},
    {"payload_available", Kind::Text},    {"payload_not_available", Kind::Text}, {"qos", Kind::Whole},
    {"unique_id", Kind::Text},
};
const std::map<std::string, Schema> kComponentKeys = {
    {"select",
     {{"command_template", Kind::Text}, {"command_topic", Kind::Text}, {"optimistic", Kind::Flag},
      {"options", Kind::Texts}, {"retain", Kind::Flag}, {"state_topic", Kind::Text}, {"value_template", Kind::Text}}},
    {"button",
     {{"command_template", Kind::Text}, {"command_topic", Kind::Text}, {"device_class", Kind::Text},
      {"payload_press", Kind::Text}, {"retain", Kind::Flag}}},
    {"switch",
     {{"command_template", Kind::Text}, {"command_topic", Kind::Text}, {"device_class", Kind::Text},
      {"optimistic", Kind::Flag}, {"payload_off", Kind::Text}, {"payload_on", Kind::Text}, {"retain", Kind::Flag},
      {"state_off", Kind::Text}, {"state_on", Kind::Text}, {"state_topic", Kind::Text}, {"value_template", Kind::Text}}},
    {"binary_sensor",
     {{"device_class", Kind::Text}, {"expire_after", Kind::Whole}, {"force_update", Kind::Flag},
      {"off_delay", Kind::Whole}, {"payload_off", Kind::Text}, {"payload_on", Kind::Text}, {"state_topic", Kind::Text},
      {"value_template", Kind::Text}}},
    {"sensor",
     {{"device_class", Kind::Text}, {"expire_after", Kind::Whole}, {"force_update", Kind::Flag},
      {"last_reset_value_template", Kind::Text}, {"options", Kind::Texts}, {"state_class", Kind::Text},
      {"state_topic", Kind::Text}, {"suggested_display_precision", Kind::Whole}, {"unit_of_measurement", Kind::Text},
      {"value_template", Kind::Text}}},
};
const std::map<std::string, std::vector<std::string>> kRequired = {
    {"select", {"command_topic", "options"}}, {"button", {"command_topic"}}, {"switch", {"command_topic"}},
    {"binary_sensor", {"state_topic"}},       {"sensor", {"state_topic"}},
};
// The device_class values each component knows (of those a hub could use).
const std::map<std::string, std::vector<std::string>> kDeviceClasses = {
    {"button", {"identify", "restart", "update"}},
    {"switch", {"outlet", "switch"}},
    {"binary_sensor", {"connectivity", "power", "problem", "running"}},
};
const Schema kDeviceKeys = {
    {"configuration_url", Kind::Text}, {"connections", Kind::Pairs}, {"hw_version", Kind::Text},
    {"identifiers", Kind::Texts},      {"manufacturer", Kind::Text}, {"model", Kind::Text},
    {"model_id", Kind::Text},          {"name", Kind::Text},         {"serial_number", Kind::Text},
    {"suggested_area", Kind::Text},    {"sw_version", Kind::Text},   {"via_device", Kind::Text},
};
const Schema kOriginKeys = {{"name", Kind::Text}, {"sw_version", Kind::Text}, {"support_url", Kind::Text}};
const Schema kAvailabilityKeys = {{"topic", Kind::Text}, {"payload_available", Kind::Text},
                                  {"payload_not_available", Kind::Text}, {"value_template", Kind::Text}};

using nlohmann::json;

void CheckObject(const json& value, const Schema& schema, const std::string& where);

void CheckValue(const json& value, Kind kind, const std::string& where)
{
    const auto texts = [](const json& list) {
        return list.is_array() && std::ranges::all_of(list, [](const json& e) { return e.is_string(); });
    };
    switch (kind) {
    case Kind::Text: EXPECT_TRUE(value.is_string()) << where << ": " << value; break;
    case Kind::Flag: EXPECT_TRUE(value.is_boolean()) << where << ": " << value; break;
    case Kind::Whole: EXPECT_TRUE(value.is_number_integer()) << where << ": " << value; break;
    case Kind::Texts: EXPECT_TRUE(texts(value)) << where << ": " << value; break;
    case Kind::Pairs:
        EXPECT_TRUE(value.is_array() && std::ranges::all_of(value, [&](const json& e) { return texts(e) && e.size() == 2; }))
            << where << ": " << value;
        break;
    case Kind::Device: CheckObject(value, kDeviceKeys, where); break;
    case Kind::Origin:
        CheckObject(value, kOriginKeys, where);
        EXPECT_TRUE(value.contains("name")) << where;
        break;
    case Kind::Availability:
        ASSERT_TRUE(value.is_array() && !value.empty()) << where << ": " << value;
        for (const json& entry : value) {
            CheckObject(entry, kAvailabilityKeys, where);
            EXPECT_TRUE(entry.contains("topic")) << where;
        }
        break;
    }
}

void CheckObject(const json& value, const Schema& schema, const std::string& where)
{
    ASSERT_TRUE(value.is_object()) << where << ": " << value;
    for (const auto& [key, member] : value.items()) {
        const auto found = schema.find(key);
        if (found == schema.end()) {
            ADD_FAILURE() << where << ": " << key << " is no key of the schema";
            continue;
        }
        CheckValue(member, found->second, where + "." + key);
    }
}

TEST(HomeAssistantDiscovery, EveryMessageHoldsOnlyKeysAndTypesTheSchemasTake)
{
    HubConfig config;
    config.labels.inputs = {"Blu-ray", "Blu-ray", "", "", "", "", "", ""};
    config.labels.outputs = {"Hall", "", "", "", "", "", "", ""};
    config.presets["stage"] = Preset{};
    LinkState link;
    link.known = true;
    const HubState seen(link, config);
    MqttSettings settings;
    settings.pageUrl = "http://rack:8080/";
    for (const HubState* state : std::vector<const HubState*>{nullptr, &seen}) {
        const MqttTopics::Messages messages = HomeAssistantDiscovery::Messages(settings, "rack3", state, config);
        std::map<std::string, int> counts;
        for (const auto& [topic, payload] : messages) {
            // <prefix>/<component>/<node>/<object>/config
            const std::string component = topic.substr(14, topic.find('/', 14) - 14);
            ++counts[component];
            ASSERT_TRUE(kComponentKeys.contains(component)) << topic;
            Schema schema = kEntityKeys;
            schema.insert(kComponentKeys.at(component).begin(), kComponentKeys.at(component).end());
            const json entity = json::parse(payload);
            CheckObject(entity, schema, topic);
            for (const std::string& key : kRequired.at(component))
                EXPECT_TRUE(entity.contains(key)) << topic << " has no " << key;
            for (const char* key : {"unique_id", "default_entity_id", "device", "origin", "availability"})
                EXPECT_TRUE(entity.contains(key)) << topic << " has no " << key;
            EXPECT_EQ(entity.value("default_entity_id", ""), component + "." + entity.value("unique_id", "")) << topic;
            EXPECT_FALSE(entity.contains("object_id")) << topic;
            if (entity.contains("entity_category")) {
                EXPECT_TRUE(entity["entity_category"] == "config" || entity["entity_category"] == "diagnostic") << topic;
            }
            if (entity.contains("device_class")) {
                const auto& known = kDeviceClasses.at(component);
                EXPECT_NE(std::ranges::find(known, entity["device_class"].get<std::string>()), known.end()) << topic;
            }
            if (component == "select") {
                const auto options = entity["options"].get<std::vector<std::string>>();
                EXPECT_EQ(std::set<std::string>(options.begin(), options.end()).size(), options.size()) << topic;
            }
        }
        EXPECT_EQ(counts, (std::map<std::string, int>{
                              {"binary_sensor", 1}, {"button", 2}, {"select", 16}, {"sensor", 1}, {"switch", 1}}));
    }
}

}  // namespace
