#pragma once
// The messages by which Home Assistant finds a matrix on the broker by itself
// (retained, under its discovery prefix): one device per matrix with
//   a select per output (the options are the input names),
//   a select per input for its EDID mode (configuration),
//   a switch for power (unknown until the hub has seen a power command),
//   a button per preset, a button that reads the whole state again,
//   the link as a connectivity sensor and the device name as a sensor (diagnostics),
// each available while the hub has the device: after the hub is killed, only
// the availability topic (the broker's will) is current, and every entity
// follows it. Restoring the defaults is left out on purpose: one press by
// mistake would wipe the device.
//
//   <prefix>/select/hdmi_matrix_<id>/output_N/config
//   <prefix>/select/hdmi_matrix_<id>/input_N_edid/config
//   <prefix>/switch/hdmi_matrix_<id>/power/config
//   <prefix>/button/hdmi_matrix_<id>/preset_<name in hex>/config
//   <prefix>/button/hdmi_matrix_<id>/refresh/config
//   <prefix>/binary_sensor/hdmi_matrix_<id>/link/config
//   <prefix>/sensor/hdmi_matrix_<id>/name/config

#include "HubConfig.h"
#include "HubState.h"
#include "MqttSettings.h"
#include "MqttTopics.h"

#include <string>

class HomeAssistantDiscovery {
public:
    // seen: the state when the device's was last read whole, or nothing yet.
    static MqttTopics::Messages Messages(const MqttSettings& settings, const std::string& id, const HubState* seen,
                                         const HubConfig& config);
    // The subscription that finds this hub's retained discovery messages,
    // those of presets deleted while it was away included.
    static std::string Filter(const std::string& prefix, const std::string& id);
};
