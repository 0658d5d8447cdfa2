#pragma once
// The device's state as hdmi-matrix prints it: lines for people, or one JSON
// object whose keys stay the same from version to version, for scripts.
// Inputs and outputs count from 1; the name is shown in UTF-8.

#include "DeviceSnapshot.h"

#include <string>

class StatusReport {
public:
    static std::string Text(const DeviceSnapshot& snapshot);
    static std::string Json(const DeviceSnapshot& snapshot);
    // The name the device sent, GBK converted to UTF-8.
    static std::string Name(const DeviceNameText& name);
};
