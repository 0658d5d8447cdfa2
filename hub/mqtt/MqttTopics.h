#pragma once
// The hub's topics on an MQTT broker, all under hdmi-matrix/<id>/:
//
//   retained state, one topic per part:
//     availability             online while the hub has the device, else offline (also the broker's last will)
//     link                     {"connected", "port", "since", "lastError" (null while connected),
//                              "lastFailure": {"error", "at"} or null (kept after the line is back)}
//     name                     the device name (UTF-8)
//     network                  {"dhcp": ..., "ip": ..., "mask": ..., "gateway": ..., "dns": ..., "mac": ...}
//     output/N/input           the input output N shows, 1-8
//     output/N/input_label     that input's label (or "Input M")
//     output/N/label           output N's own label
//     input/N/edid             {"mode": ..., "modeName": ..., "options": [...]}
//     input/N/label            input N's label
//     presets                  the preset names, a JSON list
//     power                    on, off or unknown (as far as the hub has seen power commands)
//   commands, each read as the JSON API reads the same request:
//     output/N/set             an input 1-8, or an input's label (N may be "all")
//     cmd/route | cmd/edid | cmd/power | cmd/name    the API's request body
//     cmd/preset               a preset's name: recalls it
//     cmd/refresh              any payload: the whole state is read again
//   (an empty payload on a command topic is ignored: it is how a retained message is taken off)
//   error                      a refused command: {"topic", "status", "error", "field"}

#include "FieldError.h"
#include "HubConfig.h"
#include "HubState.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

class MqttTopics {
public:
    static constexpr std::size_t kPayloadMaxBytes = 64 * 1024;  // as the API's body

    using Messages = std::map<std::string, std::string>;  // topic -> payload

    static std::string Base(const std::string& id) { return "hdmi-matrix/" + id + "/"; }
    // The topics the hub subscribes to for commands.
    static std::array<std::string, 2> CommandFilters(const std::string& id);

    // The retained state: the link, labels and presets as they are now; the
    // device's parts from seen, the state when the device's was last read
    // whole, and left out until there is one.
    static Messages State(const std::string& id, const HubState& now, const HubState* seen);
    // The link topic's payload.
    static std::string LinkJson(const LinkState& link);

    // What the eight inputs are called where one is chosen: the label, or
    // "Input N" when it has none. Each is taken on output/N/set, so none may
    // stand twice or read as a number: a name that two inputs share, or one
    // that is a plain number, gets " (N)".
    static std::array<std::string, 8> InputOptions(const Labels& labels);

    // A command (the topic below the base) as the typed request it makes,
    // read by the API's own readers: a request for the device, or a preset to recall.
    struct Command {
        std::optional<DeviceRequest> request;
        std::string preset;
    };
    static std::variant<Command, FieldError> CommandFor(std::string_view subtopic, std::string_view payload,
                                                        const HubConfig& config);
};
