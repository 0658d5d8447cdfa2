// Which field texts could end or start a command on the device, and where.
#include "CommandFieldCheck.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Fault = CommandFieldCheck::Fault;

TEST(CommandFieldCheck, PassesTextTheDeviceTakesAsPartOfTheField)
{
    const std::string accepted[] = {
        "",
        "HDMI Matrix 8x8",
        "Room 51",
        "Rack 7!",                     // "!" without the blank before it
        "Lab @ 3",                     // "@" alone starts nothing
        "@t 51 and @r 19",             // the device knows "@T" and "@R" only
        "T@",
        "# upper:80/00",
        "#upper",
        "\xBB\xE1\xD2\xE9\xCA\xD2 2",  // 会议室 2 in GBK
        "\x81\x54R",                   // 乀R: a second byte "T" after a first byte that is not "@"
        "trailing blank ",
    };
    for (const std::string& text : accepted)
        EXPECT_EQ(CommandFieldCheck::Check(text), CommandFieldCheck::Finding{}) << text;
}

TEST(CommandFieldCheck, FindsTheFirstEndStartOrControlCharacter)
{
    const struct {
        std::string text;
        CommandFieldCheck::Finding finding;
    } refused[] = {
        {"Room @T 51", {Fault::StartsCommand, 5, "@T"}},
        {"Lab @T 0F 00", {Fault::StartsCommand, 4, "@T"}},
        {"@T", {Fault::StartsCommand, 0, "@T"}},
        {"x@R 19", {Fault::StartsCommand, 1, "@R"}},
        {"A#upper:80/00", {Fault::StartsCommand, 1, "#upper:"}},
        {"#upper:", {Fault::StartsCommand, 0, "#upper:"}},
        {"x ! @T 51", {Fault::EndsCommand, 1, " !"}},
        {"end !", {Fault::EndsCommand, 3, " !"}},
        {"\x81@T 51", {Fault::StartsCommand, 1, "@T"}},  // 丂T 51: "@" is the second GBK byte of 丂
        {"two\nlines", {Fault::ControlCharacter, 3, "\n"}},
        {"tab\there @T", {Fault::ControlCharacter, 3, "\t"}},
        {"cr\r", {Fault::ControlCharacter, 2, "\r"}},
        {std::string("nul\0x", 5), {Fault::ControlCharacter, 3, std::string(1, '\0')}},
        {"del\x7F", {Fault::ControlCharacter, 3, "\x7F"}},
        {"\x1B[2J", {Fault::ControlCharacter, 0, "\x1B"}},
    };
    for (const auto& c : refused)
        EXPECT_EQ(CommandFieldCheck::Check(c.text), c.finding) << c.text;
}

TEST(CommandFieldCheck, DescribesWhatItFound)
{
    EXPECT_EQ(CommandFieldCheck::Describe(CommandFieldCheck::Check("Room @T 51")),
              "\"@T\", which starts a command on the device");
    EXPECT_EQ(CommandFieldCheck::Describe(CommandFieldCheck::Check("x ! y")),
              "\" !\", which ends a command on the device");
    EXPECT_EQ(CommandFieldCheck::Describe(CommandFieldCheck::Check("a\x7F")), "a control character (0x7F)");
    EXPECT_EQ(CommandFieldCheck::Describe(CommandFieldCheck::Check("a\n")), "a control character (0x0A)");
    EXPECT_EQ(CommandFieldCheck::Describe(CommandFieldCheck::Check("fine")), "");
}

}  // namespace
