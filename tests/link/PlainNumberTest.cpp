// The number and address rule that the tool and the hub share: what a person
// or a request may write, and what is refused before anything is sent.
#include "DottedQuad.h"
#include "PlainNumber.h"

#include <gtest/gtest.h>

namespace {

struct NumberCase {
    const char* text;
    std::optional<int> value;
};

TEST(PlainNumber, TakesPlainDigitsInRangeOnly)
{
    const NumberCase cases[] = {
        {"1", 1},        {"8", 8},       {"0", std::nullopt},  {"9", std::nullopt},     {"01", std::nullopt},
        {"", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"+1", std::nullopt}, {"-1", std::nullopt},
        {"1.0", std::nullopt}, {"0x1", std::nullopt}, {"999999999", std::nullopt}, {"4294967297", std::nullopt},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(PlainNumber::Parse(text, 1, 8), value) << '"' << text << '"';
    EXPECT_EQ(PlainNumber::Parse("0", 0, 255), 0);
    EXPECT_EQ(PlainNumber::Parse("999999999", 0, 999999999), 999999999);
}

TEST(DottedQuad, ReadsBackWhatItWrites)
{
    for (const Ipv4Octets octets : {Ipv4Octets{0, 0, 0, 0}, Ipv4Octets{192, 168, 0, 10}, Ipv4Octets{255, 255, 255, 255}})
        EXPECT_EQ(DottedQuad::Parse(DottedQuad::Text(octets)), octets);
    for (const char* bad : {"192.168.0", "192.168.0.1.", "192.168.001.1", "256.0.0.1", "1..2.3", "a.b.c.d", "1.2.3.4 ",
                            ".1.2.3", "1.2.3.-4", ""})
        EXPECT_EQ(DottedQuad::Parse(bad), std::nullopt) << '"' << bad << '"';
}

}  // namespace
