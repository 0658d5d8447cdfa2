#pragma once
// The messages by which Home Assistant finds a matrix on the broker by itself
// (retained, under its discovery prefix): one device per matrix with a select
// per output (the options are the input labels), a button per preset and the
// device name as a sensor, each available while the hub has the device.
//
//   <prefix>/select/hdmi_matrix_<id>/output_N/config
//   <prefix>/button/hdmi_matrix_<id>/preset_<name in hex>/config
//   <prefix>/sensor/hdmi_matrix_<id>/name/config

#include "HubConfig.h"
#include "HubState.h"
#include "MqttTopics.h"

#include <string>

class HomeAssistantDiscovery {
public:
    // seen: the state when the device's was last read whole, or nothing yet.
    static MqttTopics::Messages Messages(const std::string& prefix, const std::string& id, const HubState* seen,
                                         const HubConfig& config);
    // The subscription that finds this hub's retained discovery messages,
    // those of presets deleted while it was away included.
    static std::string Filter(const std::string& prefix, const std::string& id);
};
