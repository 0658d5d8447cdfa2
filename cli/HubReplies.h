#pragma once
// The hub's answers read back into the tool's values: the state that
// GET /api/state serves (the device's part in the form hdmi-matrix prints
// with --json), and the words of a refusal. The hub is outside this process:
// every field is checked, and an answer that does not read is no answer.

#include "DeviceRequest.h"
#include "DeviceSnapshot.h"

#include <optional>
#include <string>
#include <string_view>

struct HubStateReply {
    DeviceSnapshot snapshot;
    PowerState power = PowerState::Unknown;
    bool known = false;      // the hub has read the whole state
    bool connected = false;  // the hub's line is up
    std::string lastError;   // empty when there was none
};

class HubReplies {
public:
    // GET /api/state's body; nothing when it is not the hub's state.
    static std::optional<HubStateReply> State(std::string_view body);
    // The "error" of an answer, with its "field" before it and the hub's
    // "lastError" after it when there are; empty when the body has none.
    static std::string Error(std::string_view body);
};
