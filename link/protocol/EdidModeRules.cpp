/*
 * Holds the mode and option tables and answers lookups in both directions from them. A name is
 * found by trying each index through ModeName or OptionName, so the tables stay the one source of
 * the wording and the order. Which options a mode allows is decided separately, by mode number.
 */
#include "EdidModeRules.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

constexpr std::array<std::string_view, EdidModeRules::kModeCount> kModeNames = {
    "1080P",         "4K2K@30",       "4K2K@60[YC420]", "4K2K@60[YC444]", "Copy From TV1", "Copy From TV2",
    "Copy From TV3", "Copy From TV4", "Copy From TV5",  "Copy From TV6",  "Copy From TV7", "Copy From TV8",
};

// Index = bit number.
constexpr std::array<std::string_view, EdidModeRules::kOptionCount> kOptionNames = {
    "3D", "2.0CH", "5.1CH", "7.1CH", "30Bit", "36Bit", "48Bit", "HDR",
};

constexpr std::uint8_t kAllOptions = 0xFF;
constexpr std::uint8_t k48Bit = 0x40;
constexpr std::uint8_t kDeepColour = 0x70;  // 48Bit, 36Bit, 30Bit

// Texts of different length are never equal, so "4K2K@60" matches neither of the longer names. The
// casts matter because tolower is undefined for a negative char.
bool SameLetters(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::string_view EdidModeRules::ModeName(int mode)
{
    return mode >= 0 && mode < kModeCount ? kModeNames[static_cast<std::size_t>(mode)] : std::string_view{};
}

std::optional<int> EdidModeRules::ModeByName(std::string_view name)
{
    for (int mode = 0; mode < kModeCount; ++mode)
        if (SameLetters(name, ModeName(mode)))
            return mode;
    return std::nullopt;
}

std::string_view EdidModeRules::OptionName(int bit)
{
    return bit >= 0 && bit < kOptionCount ? kOptionNames[static_cast<std::size_t>(bit)] : std::string_view{};
}

std::optional<std::uint8_t> EdidModeRules::OptionByName(std::string_view name)
{
    // "hdr" matches at bit 7 and gives the mask 0x80, not the bit number.
    for (int bit = 0; bit < kOptionCount; ++bit)
        if (SameLetters(name, OptionName(bit)))
            return static_cast<std::uint8_t>(1u << bit);
    return std::nullopt;
}

std::uint8_t EdidModeRules::AvailableOptions(int mode)
{
    // Modes 0 to 3 give 0xBF, 0xFF, 0xFF and 0x8F. Each leaves all three channel bits set: the
    // mask says what is allowed, not what may be combined.
    switch (mode) {
    case 0:  // 1080P
        return kAllOptions & ~k48Bit;
    case 1:  // 4K2K@30
    case 2:  // 4K2K@60[YC420]
        return kAllOptions;
    case 3:  // 4K2K@60[YC444]
        return kAllOptions & ~kDeepColour;
    default:  // a copied EDID brings its own options
        return 0;
    }
}
