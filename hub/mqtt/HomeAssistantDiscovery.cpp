/*
 * Turns the settings, the configuration and the last seen device state into a map from topic to
 * config payload; nothing is sent here. Messages fills the map through one helper that adds the
 * same device, origin and availability to each entity, which is what groups them under one device
 * in Home Assistant. The caller compares a new map with the one before to learn what to publish or
 * remove, so topics must stay the same for as long as their entity exists.
 */
#include "HomeAssistantDiscovery.h"

#include "EdidModeRules.h"

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

// Makes a free text fit for a topic level and an id: a space, '/' or '+' in a preset name would
// not do there. Different names stay different; "TV" gives "5456". The loop variable is unsigned
// so that bytes above 0x7F do not give a negative index.
std::string Hex(std::string_view text)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0F];
    }
    return out;
}

}  // namespace

std::string HomeAssistantDiscovery::Filter(const std::string& prefix, const std::string& id)
{
    // Each + stands for one topic level, the domain and the object. The pattern must keep the
    // shape of the topics built in Messages, or old messages are no longer found.
    return prefix + "/+/hdmi_matrix_" + id + "/+/config";
}

MqttTopics::Messages HomeAssistantDiscovery::Messages(const MqttSettings& settings, const std::string& id,
                                                      const HubState* seen, const HubConfig& config)
{
    const std::string& prefix = settings.discoveryPrefix;
    const std::string base = MqttTopics::Base(id);
    // Serves as device identifier, topic level and start of the entity ids. It depends on id
    // alone, so a new device name or label does not make new entities.
    const std::string node = "hdmi_matrix_" + id;
    json device = {{"identifiers", json::array({node})},
                   {"name", "HDMI matrix " + id},
                   {"manufacturer", "Quil"},
                   {"model", "HDMI 2.0 8x8 Matrix"},
                   {"sw_version", QUIL_VERSION}};
    if (!settings.pageUrl.empty())
        device["configuration_url"] = settings.pageUrl;
    if (seen != nullptr) {
        // The document must hold "name" and "network"/"mac" as texts: the const operator[] does
        // not add a missing key, and get throws on another type.
        const HubState::json& status = seen->Document();
        if (!status["name"].get<std::string>().empty())
            device["name"] = status["name"].get<std::string>();
        // A list of pairs, [["mac", "..."]]. The arrays are spelled out because nlohmann reads a
        // braced list of pairs that begin with a text as an object.
        device["connections"] = json::array({json::array({"mac", status["network"]["mac"].get<std::string>()})});
    }
    const json origin = {{"name", "hdmi-matrix-hub"}, {"sw_version", QUIL_VERSION}};
    MqttTopics::Messages out;
    // object: the entity's part of the topic and of its ids; domain: its component.
    const auto add = [&](const std::string& domain, const std::string& object, json entity) {
        entity["unique_id"] = node + "_" + object;
        entity["default_entity_id"] = domain + "." + node + "_" + object;
        entity["device"] = device;
        entity["origin"] = origin;
        entity["availability"] = json::array(
            {{{"topic", base + "availability"}, {"payload_available", "online"}, {"payload_not_available", "offline"}}});
        // Names and labels end up in this text; with the replace handler, bytes that are not valid
        // UTF-8 become a replacement character instead of making dump throw.
        out[prefix + "/" + domain + "/" + node + "/" + object + "/config"] =
            entity.dump(-1, ' ', false, json::error_handler_t::replace);
    };

    // Entry n - 1 is the text for input n. Each output's select offers this same list, and its
    // state topic has to carry one of these texts for Home Assistant to show a selection.
    const auto options = MqttTopics::InputOptions(config.labels);
    json modes = json::array();
    for (int mode = 0; mode < EdidModeRules::kModeCount; ++mode)
        modes.push_back(std::string(EdidModeRules::ModeName(mode)));
    for (int n = 1; n <= 8; ++n) {
        const std::string number = std::to_string(n);
        // Outputs count from 1 in topics and names but from 0 in the labels: output 3 reads index
        // 2, and an empty label there shows as "Output 3".
        const std::string& label = config.labels.outputs[static_cast<std::size_t>(n - 1)];
        add("select", "output_" + number,
            {{"name", label.empty() ? "Output " + number : label},
             {"state_topic", base + "output/" + number + "/input_label"},
             {"command_topic", base + "output/" + number + "/set"},
             {"options", options},
             {"icon", "mdi:video-input-hdmi"}});
        // The mode alone: its options are cleared, as the API does for a mode without "options".
        add("select", "input_" + number + "_edid",
            {{"name", options[static_cast<std::size_t>(n - 1)] + " EDID"},
             {"state_topic", base + "input/" + number + "/edid"},
             {"value_template", "{{ value_json.modeName }}"},
             {"command_topic", base + "cmd/edid"},
             {"command_template", R"({"input": )" + number + R"(, "mode": "{{ value }}"})"},
             {"options", modes},
             {"entity_category", "config"},
             {"icon", "mdi:monitor-screenshot"}});
    }
    // The power word: anything but on and off is shown as unknown ("None" to Home Assistant).
    add("switch", "power",
        {{"name", "Power"},
         {"state_topic", base + "power"},
         {"value_template", "{{ value if value in ['on', 'off'] else 'None' }}"},
         {"state_on", "on"},
         {"state_off", "off"},
         {"command_topic", base + "cmd/power"},
         {"payload_on", R"({"power": "on"})"},
         {"payload_off", R"({"power": "off"})"},
         {"device_class", "switch"}});
    // The hex form is for the topic and the ids; the press sends the name itself, which is what
    // the preset is looked up by. A renamed preset therefore gets a new topic.
    for (const auto& [name, preset] : config.presets)
        add("button", "preset_" + Hex(name),
            {{"name", name}, {"command_topic", base + "cmd/preset"}, {"payload_press", name}, {"icon", "mdi:playlist-play"}});
    // The payload must not be empty, since the bridge ignores commands without one.
    add("button", "refresh",
        {{"name", "Read state"},
         {"command_topic", base + "cmd/refresh"},
         {"payload_press", "PRESS"},
         {"entity_category", "diagnostic"},
         {"icon", "mdi:refresh"}});
    add("binary_sensor", "link",
        {{"name", "Link"},
         {"state_topic", base + "link"},
         {"value_template", "{{ 'ON' if value_json.connected else 'OFF' }}"},
         {"device_class", "connectivity"},
         {"entity_category", "diagnostic"}});
    add("sensor", "name",
        {{"name", "Name"}, {"state_topic", base + "name"}, {"entity_category", "diagnostic"}, {"icon", "mdi:rename"}});
    // Without presets this holds 20 messages: 16 selects, the power switch, the refresh button,
    // the link and the name. Three presets make it 23.
    return out;
}
