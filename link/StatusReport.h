#pragma once
// The device's state as hdmi-matrix prints it and the hub serves it: lines
// for people, or one JSON object whose keys stay the same from version to
// version, for scripts.
// Inputs and outputs count from 1; the name is shown in UTF-8.

#include "DeviceRequest.h"
#include "DeviceSnapshot.h"

#include <string>
#include <string_view>

class StatusReport {
public:
    // The JSON object's "schema": raised only when a field changes its meaning
    // or goes away; added fields leave it as it is.
    static constexpr int kJsonSchema = 1;

    // power: the status requests do not tell it; the caller says what it knows.
    static std::string Text(const DeviceSnapshot& snapshot, PowerState power = PowerState::Unknown);
    static std::string Json(const DeviceSnapshot& snapshot, PowerState power = PowerState::Unknown);
    // "on", "off", "unknown".
    static std::string_view PowerWord(PowerState power);
    // The name the device sent, GBK converted to UTF-8.
    static std::string Name(const DeviceNameText& name);
};
