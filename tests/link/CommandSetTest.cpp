// Every command the panel can send, held against its exact bytes.
#include "CommandSet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Both strings are ready before a test body runs: the CommandSet call behind built is made while
// the case list is put together, so the test itself only compares bytes.
struct CommandCase {
    const char* name;
    std::string built;
    std::string expected;
};

// googletest finds this overload through the argument's namespace, so it has to stay beside the
// type. Without it a failing case would be printed as a raw dump of the struct.
void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

class CommandBytes : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandBytes, AreExact)
{
    const CommandCase& c = GetParam();
    // The search set further down is given its length, 3, because a string made from the bare
    // literal would end at the \0 and leave the terminator out of the check. The search covers the
    // whole command, not just its last byte.
    EXPECT_EQ(c.built, c.expected);
    // Nothing after the command: no line end, no terminator.
    EXPECT_EQ(c.built.find_first_of(std::string("\r\n\0", 3)), std::string::npos);
}

const Ipv4Octets kIp{192, 168, 0, 10};
const Ipv4Octets kMask{255, 255, 255, 0};
const Ipv4Octets kGateway{192, 168, 0, 1};

// Output codes have a gap: outputs 1 to 4 are 00 to 03, outputs 5 to 8 are 11 to 14, and 04
// addresses all outputs at once. Input codes are the number less one, so output 5 with input 3
// gives "11 02". EDID inputs jump likewise, from 08 for input 4 to 15 for input 5. A missing mode
// leaves its field empty but keeps both spaces. Each name becomes part of a test name, so it must
// be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    EveryCommand, CommandBytes,
    ::testing::Values(
        CommandCase{"StatusAll", CommandSet::StatusAll(), "#upper:80/00"},
        CommandCase{"StatusNet", CommandSet::StatusNet(), "#upper:80/100"},
        CommandCase{"StatusRouting", CommandSet::StatusRouting(), "#upper:80/200"},
        CommandCase{"StatusEdid", CommandSet::StatusEdid(), "#upper:80/300"},
        CommandCase{"ReadName", CommandSet::ReadName(), "@R 19 !"},
        CommandCase{"WriteName", CommandSet::WriteName("Rack A").bytes, "@T 19 type=Rack A !"},
        CommandCase{"WriteEmptyName", CommandSet::WriteName("").bytes, "@T 19 type= !"},
        // 会议室 in GBK: BB E1 D2 E9 CA D2
        CommandCase{"WriteChineseName", CommandSet::WriteName("会议室").bytes,
                    "@T 19 type=\xBB\xE1\xD2\xE9\xCA\xD2 !"},
        CommandCase{"RouteOutput1Input1", CommandSet::RouteOutput(1, 1), "@T 00 00 !"},
        CommandCase{"RouteOutput5Input3", CommandSet::RouteOutput(5, 3), "@T 11 02 !"},
        CommandCase{"RouteOutput8Input8", CommandSet::RouteOutput(8, 8), "@T 14 07 !"},
        CommandCase{"RouteOutput4Input6", CommandSet::RouteOutput(4, 6), "@T 03 05 !"},
        CommandCase{"RouteAllInput5", CommandSet::RouteAll(5), "@T 04 04 !"},
        CommandCase{"RouteAllInput1", CommandSet::RouteAll(1), "@T 04 00 !"},
        CommandCase{"EdidInput1Mode2HdrStereo", CommandSet::SetEdid(1, 2, 0x82), "@T 05 02 82 !"},
        CommandCase{"EdidInput8Mode11", CommandSet::SetEdid(8, 11, 0x00), "@T 18 0b 00 !"},
        CommandCase{"EdidInput5Mode10", CommandSet::SetEdid(5, 10, 0xFF), "@T 15 0a ff !"},
        CommandCase{"EdidOptionFive", CommandSet::SetEdid(4, 0, 5), "@T 08 00 05 !"},
        CommandCase{"EdidOptionTwoHundred", CommandSet::SetEdid(6, 1, 200), "@T 16 01 c8 !"},
        CommandCase{"EdidNoMode", CommandSet::SetEdid(3, std::nullopt, 0x42), "@T 07  42 !"},
        CommandCase{"NetworkDhcpOff", CommandSet::SetNetwork(kIp, kMask, kGateway, false),
                    "@T ip=192.168.0.10 mask=255.255.255.0 gw=192.168.0.1 dhcp=0 !"},
        CommandCase{"NetworkDhcpOn", CommandSet::SetNetwork({10, 0, 0, 7}, {255, 0, 0, 0}, {0, 0, 0, 0}, true),
                    "@T ip=10.0.0.7 mask=255.0.0.0 gw=0.0.0.0 dhcp=1 !"},
        CommandCase{"NetworkLongest",
                    CommandSet::SetNetwork({255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}, true),
                    "@T ip=255.255.255.255 mask=255.255.255.255 gw=255.255.255.255 dhcp=1 !"},
        CommandCase{"PowerOn", CommandSet::PowerOn(), "@T 0F 01 !"},
        CommandCase{"PowerOff", CommandSet::PowerOff(), "@T 0F 00 !"},
        CommandCase{"Restart", CommandSet::Restart(), "@T 50 !"},
        CommandCase{"DefaultSettings", CommandSet::DefaultSettings(), "@T 51 !"},
        CommandCase{"FreeCommandAscii", CommandSet::FreeCommand("@T 0F 01 !").bytes, "@T 0F 01 !"},
        CommandCase{"FreeCommandChinese", CommandSet::FreeCommand("@T 19 type=会 !").bytes,
                    "@T 19 type=\xBB\xE1 !"},
        CommandCase{"FreeCommandEmpty", CommandSet::FreeCommand("").bytes, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandSet, EveryGridButtonSendsItsOutputAndInputCodes)
{
    // Written out rather than computed, so that the test doesn't repeat the arithmetic it checks.
    // 04 is missing because RouteAll sends it.
    const char* outputCodes[] = {"00", "01", "02", "03", "11", "12", "13", "14"};
    const char* inputCodes[] = {"00", "01", "02", "03", "04", "05", "06", "07"};
    for (int output = 1; output <= 8; ++output) {
        for (int input = 1; input <= 8; ++input) {
            // Output 6 with input 3 takes outputCodes[5] and inputCodes[2], which gives "@T 12 02
            // !".
            const std::string expected =
                std::string("@T ") + outputCodes[output - 1] + " " + inputCodes[input - 1] + " !";
            EXPECT_EQ(CommandSet::RouteOutput(output, input), expected) << output << "," << input;
            EXPECT_EQ(CommandSet::RouteOutput(output, input).size(), 10u);
        }
    }
}

TEST(CommandSet, EveryOptionByteIsTwoLowercaseHexDigits)
{
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would
    // never end.
    for (int value = 0; value < 256; ++value) {
        // Two digits and the terminator that snprintf writes.
        char expected[3];
        std::snprintf(expected, sizeof expected, "%02x", value);
        EXPECT_EQ(CommandSet::HexByte(static_cast<std::uint8_t>(value)), expected);
        EXPECT_EQ(CommandSet::SetEdid(2, 7, static_cast<std::uint8_t>(value)),
                  std::string("@T 06 07 ") + expected + " !");
    }
    // Without a mode the two digits go but the spaces around them stay, hence 11 bytes against 13.
    // An absent mode is therefore not the same as mode 0, which is sent as 00.
    EXPECT_EQ(CommandSet::SetEdid(1, std::nullopt, 0).size(), 11u);
    EXPECT_EQ(CommandSet::SetEdid(1, 0, 0).size(), 13u);
}

TEST(CommandSet, NumbersOutsideTheMatrixGiveNoCommand)
{
    // The nearest numbers on either side of 1 to 8, and a negative one. Each call has only one bad
    // argument, so an empty result can come from that one alone.
    for (int bad : {0, 9, -1}) {
        EXPECT_EQ(CommandSet::RouteOutput(bad, 1), "");
        EXPECT_EQ(CommandSet::RouteOutput(1, bad), "");
        EXPECT_EQ(CommandSet::RouteAll(bad), "");
        EXPECT_EQ(CommandSet::SetEdid(bad, 0, 0), "");
    }
    // Modes run from 0 to 11; the byte table above has 11 accepted as 0b.
    EXPECT_EQ(CommandSet::SetEdid(1, 12, 0), "");
    EXPECT_EQ(CommandSet::SetEdid(1, -1, 0), "");
}

struct RefusalCase {
    const char* name;
    // Taken as UTF-8, while the limits are counted after conversion to GBK.
    std::string text;
    bool isName;  // a device name, else a free command
    TextRefusal refusal;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class OperatorTextLimits : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(OperatorTextLimits, AreRefusedWholeOrSentWhole)
{
    const RefusalCase& c = GetParam();
    const OperatorCommand command = c.isName ? CommandSet::WriteName(c.text) : CommandSet::FreeCommand(c.text);
    EXPECT_EQ(command.refusal, c.refusal);
    // Empty bytes are accepted here only for empty text; otherwise they would mean that a command
    // was lost without a refusal.
    if (c.refusal == TextRefusal::None)
        EXPECT_FALSE(command.bytes.empty() && !c.text.empty());
    else
        EXPECT_TRUE(command.bytes.empty()) << "nothing half-encoded or cut is ever built";
}

// Each limit is tested at its last accepted length and one step beyond. 会 takes three bytes in
// UTF-8 but two in GBK, so 25 of them are 75 bytes going in and exactly 50 when counted. The
// name's limit leaves out the "@T 19 type=" and " !" around it, whereas a free command is counted
// whole. The tag characters are invisible, and they too refuse the text instead of being dropped
// from it.
INSTANTIATE_TEST_SUITE_P(
    NamesAndFreeCommands, OperatorTextLimits,
    ::testing::Values(
        RefusalCase{"Name50Bytes", std::string(50, 'n'), true, TextRefusal::None},
        RefusalCase{"Name51Bytes", std::string(51, 'n'), true, TextRefusal::TooLong},
        RefusalCase{"Name25ChineseIs50Bytes", [] { std::string s; for (int i = 0; i < 25; ++i) s += "会"; return s; }(),
                    true, TextRefusal::None},
        RefusalCase{"Name26ChineseIs52Bytes", [] { std::string s; for (int i = 0; i < 26; ++i) s += "会"; return s; }(),
                    true, TextRefusal::TooLong},
        RefusalCase{"NameWithEmoji", "Rack \xF0\x9F\x98\x80", true, TextRefusal::NotEncodable},
        RefusalCase{"NameWithHangul", "\xED\x95\x9C", true, TextRefusal::NotEncodable},
        RefusalCase{"NameNotUtf8", "\xFF\xFE", true, TextRefusal::NotEncodable},
        RefusalCase{"NameWithTagCharacter", "Rack\xF3\xA0\x80\x81", true, TextRefusal::NotEncodable},
        RefusalCase{"Command127Bytes", std::string(127, 'c'), false, TextRefusal::None},
        RefusalCase{"Command128Bytes", std::string(128, 'c'), false, TextRefusal::TooLong},
        RefusalCase{"CommandWithEmoji", "@T \xF0\x9F\x98\x80 !", false, TextRefusal::NotEncodable},
        RefusalCase{"CommandWithTagCharacter", "@T 50\xF3\xA0\x80\x80 !", false, TextRefusal::NotEncodable}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandSet, RefusalTextsSayWhatIsWrong)
{
    EXPECT_EQ(CommandSet::NameRefusalText(TextRefusal::NotEncodable),
              "ERROR:The name has a character that GBK cannot encode; nothing was sent");
    // The 50 here and the 127 in the command's text repeat the limits tested above, so a changed
    // limit has to be changed in both places.
    EXPECT_EQ(CommandSet::NameRefusalText(TextRefusal::TooLong),
              "ERROR:The name is too long (up to 50 bytes in GBK); nothing was sent");
    EXPECT_EQ(CommandSet::FreeCommandRefusalText(TextRefusal::NotEncodable),
              "ERROR:The command has a character that GBK cannot encode; nothing was sent");
    EXPECT_EQ(CommandSet::FreeCommandRefusalText(TextRefusal::TooLong),
              "ERROR:The command is too long (up to 127 bytes in GBK); nothing was sent");
}

}  // namespace
