#pragma once
// The hub's state as every front end shows it: the link's state, the labels
// and presets, and the object GET /api/state serves (with its text), built
// once per change on the hub's loop by the service and shared, never
// changed, by the API, the event stream, the MQTT topics and Home
// Assistant's discovery. A front end keeps the one it last showed to tell
// what changed.

#include "HubConfig.h"
#include "MatrixLink.h"
#include "OutputLocks.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

class HubState {
public:
    using json = nlohmann::ordered_json;

    HubState(LinkState link, HubConfig config, OutputLocks::Table locks = {});

    const LinkState& Link() const { return link_; }
    const HubConfig& Config() const { return config_; }
    const OutputLocks::Table& Locks() const { return locks_; }
    // {"schema", "name", "power", "routing", "edid", "network" as hdmi-matrix
    // status --json prints them (null until the device's state is known),
    // "labels", "presets", "locks", "link", "lastError"}.
    const json& Document() const { return document_; }
    // The document as GET /api/state sends it: one line.
    const std::string& Text() const { return text_; }

    // The device's status object for a snapshot, as hdmi-matrix status --json prints it.
    static json Status(const DeviceSnapshot& snapshot, PowerState power);
    // A value as the hub sends it: compact, a byte that is not UTF-8 shown as U+FFFD.
    static std::string Dump(const json& value);

private:
    LinkState link_;
    HubConfig config_;
    OutputLocks::Table locks_;
    json document_;
    std::string text_;
};

using SharedHubState = std::shared_ptr<const HubState>;
