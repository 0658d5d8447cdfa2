// Text to GBK and back, on glibc's iconv.
#include "GbkCodec.h"

#include <gtest/gtest.h>

namespace {

TEST(GbkCodec, EncodesAsciiUnchangedAndChineseAsTwoBytes)
{
    EXPECT_EQ(GbkCodec::Encode("Matrix-01 @T !"), "Matrix-01 @T !");
    EXPECT_EQ(GbkCodec::Encode("会议室"), "\xBB\xE1\xD2\xE9\xCA\xD2");
    EXPECT_EQ(GbkCodec::Encode("大厅A"), "\xB4\xF3\xCC\xFC" "A");
    EXPECT_EQ(GbkCodec::Encode(""), "");
}

TEST(GbkCodec, RefusesWholeWhatGbkCannotHold)
{
    EXPECT_FALSE(GbkCodec::Encode("会\xF0\x9F\x98\x80"));  // an emoji after a good character
    EXPECT_FALSE(GbkCodec::Encode("\xED\x95\x9C"));         // Hangul
    EXPECT_FALSE(GbkCodec::Encode("\xE4\xBC"));             // cut UTF-8
    EXPECT_FALSE(GbkCodec::Encode("\xC0\x80"));             // overlong UTF-8
    // Tag characters, which iconv drops silently (found by fuzzing).
    EXPECT_FALSE(GbkCodec::Encode("\xF3\xA0\x80\x80"));        // U+E0000
    EXPECT_FALSE(GbkCodec::Encode("会\xF3\xA0\x81\x81" "A"));  // U+E0041 between two good characters
    EXPECT_FALSE(GbkCodec::Encode("\xF3\xA0\x81\xBF"));        // U+E007F
}

TEST(GbkCodec, DecodesWhatItEncodes)
{
    for (const char* text : {"会议室 1", "HDMI 2.0 8x8 Matrix", "关于 Quil", "隐藏掉了重启功能"}) {
        const auto gbk = GbkCodec::Encode(text);
        ASSERT_TRUE(gbk) << text;
        EXPECT_EQ(GbkCodec::Decode(*gbk), text);
    }
}

TEST(GbkCodec, BytesThatDoNotDecodeBecomeReplacementCharacters)
{
    const std::string replacement = "\xEF\xBF\xBD";
    EXPECT_EQ(GbkCodec::Decode("A\xFF" "B"), "A" + replacement + "B");
    EXPECT_EQ(GbkCodec::Decode("\xBB"), replacement);                           // a lead byte at the end
    EXPECT_EQ(GbkCodec::Decode("\xBB\xE1\xD2"), "会" + replacement);             // cut after one character
    EXPECT_EQ(GbkCodec::Decode(std::string("\x00Z", 2)), std::string("\x00Z", 2));  // zero bytes pass
}

}  // namespace
