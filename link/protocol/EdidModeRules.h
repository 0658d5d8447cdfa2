#pragma once
// The EDID choices an input can present and which options each allows: the
// mode list in the device's order (its index is the mode number on the wire)
// and the option bits, HDR in bit 7 down to 3D in bit 0. An option the mode
// does not allow is never sent set, and of the three audio channel options at
// most one is chosen.

#include <cstdint>
#include <optional>
#include <string_view>

class EdidModeRules {
public:
    static constexpr int kModeCount = 12;
    static constexpr int kOptionCount = 8;
    // 7.1CH, 5.1CH and 2.0CH exclude each other.
    static constexpr std::uint8_t kChannelOptions = 0x0E;

    // The mode's name in the device's list; empty outside 0 to 11.
    static std::string_view ModeName(int mode);
    // A mode by its exact name, letter case aside.
    static std::optional<int> ModeByName(std::string_view name);

    // The name of option bit 0 to 7; empty outside that.
    static std::string_view OptionName(int bit);
    // The bit mask of an option by its name, letter case aside.
    static std::optional<std::uint8_t> OptionByName(std::string_view name);

    // The options the mode allows, as a bit mask; 0 outside 0 to 11.
    static std::uint8_t AvailableOptions(int mode);
};
