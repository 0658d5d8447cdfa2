#include "HomeAssistantDiscovery.h"

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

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
    return prefix + "/+/hdmi_matrix_" + id + "/+/config";
}

MqttTopics::Messages HomeAssistantDiscovery::Messages(const std::string& prefix, const std::string& id,
                                                      const HubState* seen, const HubConfig& config)
{
    const std::string base = MqttTopics::Base(id);
    const std::string node = "hdmi_matrix_" + id;
    json device = {{"identifiers", json::array({node})}, {"name", "HDMI matrix " + id}, {"model", "HDMI 8x8 matrix"}};
    if (seen != nullptr) {
        const HubState::json& status = seen->Document();
        if (!status["name"].get<std::string>().empty())
            device["name"] = status["name"].get<std::string>();
        device["connections"] = json::array({json::array({"mac", status["network"]["mac"].get<std::string>()})});
    }
    const auto common = [&](json entity) {
        entity["device"] = device;
        entity["availability"] = json::array({{{"topic", base + "availability"}}});
        entity["payload_available"] = "online";
        entity["payload_not_available"] = "offline";
        return entity.dump(-1, ' ', false, json::error_handler_t::replace);
    };

    MqttTopics::Messages out;
    const auto options = MqttTopics::InputOptions(config.labels);
    for (int n = 1; n <= 8; ++n) {
        const std::string number = std::to_string(n);
        const std::string& label = config.labels.outputs[static_cast<std::size_t>(n - 1)];
        out[prefix + "/select/" + node + "/output_" + number + "/config"] =
            common({{"name", label.empty() ? "Output " + number : label},
                    {"unique_id", node + "_output_" + number},
                    {"object_id", node + "_output_" + number},
                    {"state_topic", base + "output/" + number + "/input_label"},
                    {"command_topic", base + "output/" + number + "/set"},
                    {"options", options},
                    {"icon", "mdi:video-input-hdmi"}});
    }
    for (const auto& [name, preset] : config.presets) {
        const std::string object = "preset_" + Hex(name);
        out[prefix + "/button/" + node + "/" + object + "/config"] = common({{"name", name},
                                                                             {"unique_id", node + "_" + object},
                                                                             {"command_topic", base + "cmd/preset"},
                                                                             {"payload_press", name},
                                                                             {"icon", "mdi:playlist-play"}});
    }
    out[prefix + "/sensor/" + node + "/name/config"] = common({{"name", "Name"},
                                                               {"unique_id", node + "_name"},
                                                               {"object_id", node + "_name"},
                                                               {"state_topic", base + "name"},
                                                               {"entity_category", "diagnostic"}});
    return out;
}
