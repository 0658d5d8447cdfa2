// The EDID mode list and the options each mode allows.
#include "EdidModeRules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A mode's number is its place in the list, with Copy From TV1 to TV8 at 4 to 11. Case is ignored,
// but the whole name must match: "4K2K@60" without its bracketed part finds nothing.
TEST(EdidModeRules, ModesAreFoundByNameInTheDeviceOrder)
{
    const struct {
        std::string name;
        std::optional<int> mode;
    } cases[] = {
        {"1080P", 0},          {"4k2k@30", 1},     {"4K2K@60[YC420]", 2}, {"4K2K@60[YC444]", 3},
        {"copy from tv1", 4},  {"Copy From TV8", 11}, {"4K2K@60", std::nullopt}, {"", std::nullopt},
        {"Copy From TV9", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EdidModeRules::ModeByName(c.name), c.mode) << c.name;
    // The round trip also covers the modes that the table leaves out.
    for (int mode = 0; mode < EdidModeRules::kModeCount; ++mode)
        EXPECT_EQ(EdidModeRules::ModeByName(EdidModeRules::ModeName(mode)), mode);
    // Numbers just outside 0 to 11 give an empty name.
    EXPECT_EQ(EdidModeRules::ModeName(12), "");
    EXPECT_EQ(EdidModeRules::ModeName(-1), "");
}

TEST(EdidModeRules, OptionsAreFoundByNameAsTheirBits)
{
    const struct {
        const char* name;
        std::optional<std::uint8_t> bit;
    } cases[] = {
        {"HDR", 0x80},  {"48bit", 0x40}, {"36Bit", 0x20}, {"30BIT", 0x10}, {"7.1CH", 0x08},
        {"5.1ch", 0x04}, {"2.0CH", 0x02}, {"3d", 0x01},    {"2.0", std::nullopt}, {"HDR10", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EdidModeRules::OptionByName(c.name), c.bit) << c.name;
    // OptionName takes the bit's position, not its value: 7 stands for 0x80.
    EXPECT_EQ(EdidModeRules::OptionName(7), "HDR");
    EXPECT_EQ(EdidModeRules::OptionName(8), "");
}

// 0xBF is 0xFF without 0x40, and 0x8F also lacks 0x20 and 0x10. The copy modes tested and numbers
// outside the list allow no options.
TEST(EdidModeRules, EachModeAllowsItsOptions)
{
    const struct {
        int mode;
        std::uint8_t available;
    } cases[] = {
        {0, 0xBF},  // all but 48Bit
        {1, 0xFF}, {2, 0xFF},
        {3, 0x8F},  // no deep colour
        {4, 0x00}, {11, 0x00}, {12, 0x00}, {-1, 0x00},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EdidModeRules::AvailableOptions(c.mode), c.available) << "mode " << c.mode;
}

}  // namespace
