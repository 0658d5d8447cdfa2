#pragma once
// The commands that take the device from its state to a preset's, as few as
// there are: one per output that must change, unless switching every output
// to one input first and then mending the rest is shorter; one per input whose
// EDID must change. Routing goes first, then EDID.

#include "DeviceSnapshot.h"
#include "HubConfig.h"

#include <string>
#include <vector>

class PresetPlanner {
public:
    static std::vector<std::string> Commands(const Preset& preset, const DeviceSnapshot& state);
};
