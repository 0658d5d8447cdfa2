// The hub's MQTT parts without a broker: the --mqtt options and URL, the
// topic id, the credentials file, the topics' commands and the names a
// select shows for the inputs.
#include "HubOptions.h"
#include "MqttSettings.h"
#include "MqttTopics.h"

#include <gtest/gtest.h>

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

}  // namespace
