/*
 * Builds the metadata document from the tables in EdidModeRules, CommandSet and HubConfig, turning
 * option bit masks into lists of names on the way; ordered_json keeps the keys in the order they
 * are inserted here.
 */
#include "HubMeta.h"

#include "CommandSet.h"
#include "EdidModeRules.h"
#include "HubConfig.h"

#include <string>

namespace {

// Option names for a bit mask, HDR (bit 7) first, as the state lists them.
nlohmann::ordered_json OptionNames(std::uint8_t mask)
{
    // Starting from an explicit array makes a mask of 0 come out as [] rather than null.
    nlohmann::ordered_json names = nlohmann::ordered_json::array();
    for (int bit = EdidModeRules::kOptionCount - 1; bit >= 0; --bit)
        if ((mask & (1u << bit)) != 0)
            names.push_back(std::string(EdidModeRules::OptionName(bit)));
    return names;
}

}  // namespace

nlohmann::ordered_json HubMeta::Json()
{
    nlohmann::ordered_json modes = nlohmann::ordered_json::array();
    for (int mode = 0; mode < EdidModeRules::kModeCount; ++mode)
        modes.push_back({{"mode", mode},
                         {"name", std::string(EdidModeRules::ModeName(mode))},
                         {"options", OptionNames(EdidModeRules::AvailableOptions(mode))}});
    nlohmann::ordered_json out;
    out["outputs"] = 8;
    out["inputs"] = 8;
    // 0xFF sets all eight bits, so this list names every option. "exclusive" is a list of groups,
    // here with one group, the channel options.
    out["edid"] = {{"modes", modes},
                   {"options", OptionNames(0xFF)},
                   {"exclusive", nlohmann::ordered_json::array({OptionNames(EdidModeRules::kChannelOptions)})}};
    out["limits"] = {{"nameBytes", CommandSet::kNameMaxBytes},
                     {"labelBytes", HubConfig::kLabelMaxBytes},
                     {"presetNameBytes", HubConfig::kPresetNameMaxBytes},
                     {"presets", HubConfig::kPresetLimit}};
    return out;
}
