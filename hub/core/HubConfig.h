#pragma once
// What the hub keeps between runs: a label for each of the eight inputs and
// eight outputs, and the presets, each a named routing (and optionally an EDID
// per input) recalled with one request. Read from and written as JSON:
//
//   {"labels": {"inputs": [8 texts], "outputs": [8 texts]},
//    "presets": {"NAME": {"routing": [8 inputs 1-8 or null],
//                         "edid": [8 {"mode": ..., "options": [...]} or null]}}}
//
// In a routing, entry k is output k+1 and null leaves that output as it is;
// "edid" may be left out, and a null entry leaves that input's EDID alone.

#include "DeviceSnapshot.h"
#include "FieldReader.h"

#include <nlohmann/json.hpp>

#include <array>
#include <map>
#include <optional>
#include <string>

struct Preset {
    std::array<std::optional<int>, 8> routing;  // the input (1-8) each output shows
    std::array<std::optional<EdidEntry>, 8> edid;
    bool operator==(const Preset&) const = default;

    bool HasEdid() const;
    nlohmann::json ToJson() const;
    // where names the object in messages ("" for a request body).
    static Read<Preset> FromJson(const nlohmann::json& value, const std::string& where);
};

struct Labels {
    std::array<std::string, 8> inputs;
    std::array<std::string, 8> outputs;
    bool operator==(const Labels&) const = default;
};

struct HubConfig {
    static constexpr std::size_t kLabelMaxBytes = 64;
    static constexpr std::size_t kPresetNameMaxBytes = 64;
    static constexpr std::size_t kPresetLimit = 100;

    Labels labels;
    std::map<std::string, Preset> presets;
    bool operator==(const HubConfig&) const = default;

    nlohmann::json ToJson() const;
    static nlohmann::json LabelsJson(const Labels& labels);
    static nlohmann::json PresetsJson(const std::map<std::string, Preset>& presets);
    static Read<HubConfig> FromJson(const nlohmann::json& value);
    // {"inputs": [...], "outputs": [...]}, either list may be left out (it stays as in `current`).
    static Read<Labels> LabelsFromJson(const nlohmann::json& value, const std::string& where, const Labels& current);
    // Why a preset name cannot be used; nothing when it can.
    static std::optional<std::string> PresetNameFault(std::string_view name);
};
