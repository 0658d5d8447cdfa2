#pragma once
// The device's state as hdmi-matrix prints it and the hub serves it: lines
// for people, or one JSON object whose keys stay the same from version to
// version, for scripts, both written from the same values, which the hub
// takes as they are.
// Inputs and outputs count from 1; the name is shown in UTF-8.

#include "DeviceRequest.h"
#include "DeviceSnapshot.h"

#include <string>
#include <string_view>

#include <optional>
#include <vector>

class StatusReport {
public:
    // The JSON object's "schema": raised only when a field changes its meaning
    // or goes away; added fields leave it as it is.
    static constexpr int kJsonSchema = 1;

    // The state as values, in the order and form the report shows them: a
    // program that builds its own document (the hub's) takes these, not the text.
    struct Values {
        struct Route {
            int output = 0;  // from 1
            int input = 0;   // from 1
        };
        struct Edid {
            int input = 0;                     // from 1
            std::optional<int> mode;           // none: not reported
            std::optional<std::string> modeName;
            std::vector<std::string> options;  // the set option bits' names, HDR first
        };
        struct Network {
            bool dhcp = false;
            std::string ip, mask, gateway, dns, mac;
        };
        int schema = kJsonSchema;
        std::string name;  // UTF-8, as the device's GBK reads
        std::string power; // "on", "off", "unknown"
        std::vector<Route> routing;
        std::vector<Edid> edid;
        Network network;
    };
    static Values ValuesOf(const DeviceSnapshot& snapshot, PowerState power = PowerState::Unknown);

    // power: the status requests do not tell it; the caller says what it knows.
    static std::string Text(const DeviceSnapshot& snapshot, PowerState power = PowerState::Unknown);
    static std::string Json(const DeviceSnapshot& snapshot, PowerState power = PowerState::Unknown);
    // "on", "off", "unknown".
    static std::string_view PowerWord(PowerState power);
    // The name the device sent, GBK converted to UTF-8.
    static std::string Name(const DeviceNameText& name);
};
