// Arbitrary bytes through the GBK conversion both ways, and as operator text
// into the two commands that carry it.
#include "CommandSet.h"
#include "FuzzCheck.h"
#include "GbkCodec.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool IsUtf8(std::string_view text)
{
    // Walks one code point per round: the lead byte fixes how many continuation bytes follow and
    // which of its low bits count.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t count = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            // Leads 0xC0 and 0xC1 are left out, as they could only begin overlong forms of ASCII.
            count = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            count = 2;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            // Leads from 0xF5 up would give values above U+10FFFF, so they end in the refusal
            // below.
            count = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        // The bytes left include the lead, so count + 1 are needed; this keeps text[i + k] within
        // the view when a sequence is cut off at the end.
        if (text.size() - i <= count)
            return false;
        for (std::size_t k = 1; k <= count; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by the number of continuation bytes; entry 0 is never used, as ASCII has already
        // continued the loop.
        constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        // The lead ranges alone let some bad forms through: E0 80 80 gives 0, under 0x800; ED A0
        // 80 gives 0xD800; F4 90 80 80 gives 0x110000.
        if (code < kLeast[count] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += count + 1;
    }
    return true;
}

// Checks nothing itself: the caller must pass no surrogate and nothing above U+10FFFF.
void AppendUtf8(std::string& text, char32_t code)
{
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // U+4F1A becomes E4 BC 9A: the top four bits, then two groups of six.
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The bytes read as code points, three bytes each. iconv has no coverage for
// the fuzzer to follow, so this reaches every plane of Unicode more often than
// mutating UTF-8 bytes does.
std::string CodePointText(std::string_view bytes)
{
    std::string text;
    // One or two bytes left over at the end are dropped.
    for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) {
        char32_t code = (char32_t{static_cast<unsigned char>(bytes[i])} << 16)
                      | (char32_t{static_cast<unsigned char>(bytes[i + 1])} << 8)
                      | static_cast<unsigned char>(bytes[i + 2]);
        // Three bytes reach 0xFFFFFF, so the value is wrapped into Unicode's range: 0x110041
        // becomes 0x41, an 'A'.
        code %= 0x110000;
        // Moves D800..DFFF down to D000..D7FF, which are ordinary code points.
        if (code >= 0xD800 && code <= 0xDFFF)
            code -= 0x800;  // surrogates have no UTF-8 form
        AppendUtf8(text, code);
    }
    return text;
}

// The limit counts GBK bytes of the text alone; the fixed parts before and after it come on top.
void CheckOperatorCommand(const OperatorCommand& command, const std::optional<std::string>& gbk, std::size_t maxBytes,
                          std::string_view before, std::string_view after)
{
    if (!gbk) {
        Check(command.refusal == TextRefusal::NotEncodable, "text with no GBK form is refused as such");
    } else if (gbk->size() > maxBytes) {
        Check(command.refusal == TextRefusal::TooLong, "text over the limit is refused as too long");
    } else {
        Check(command.Accepted(), "encodable text within the limit is accepted");
        Check(command.bytes == std::string(before) + *gbk + std::string(after), "the command carries the GBK text");
    }
    // Holds whichever case was chosen above, so a refusal can never leave part of a command
    // behind.
    if (command.Accepted())
        Check(command.bytes.size() <= before.size() + maxBytes + after.size(), "a command stays within its limit");
    else
        Check(command.bytes.empty(), "a refused command sends nothing");
}

void CheckEncode(std::string_view text)
{
    // Encode's own result decides what both command builders must do with the same text.
    const std::optional<std::string> gbk = GbkCodec::Encode(text);
    if (gbk) {
        Check(IsUtf8(text), "only valid UTF-8 is encoded");
        Check(GbkCodec::Decode(*gbk) == text, "encoded text decodes back to itself");
    }
    // A name is wrapped in its command, while a free command goes out as the bare GBK text.
    CheckOperatorCommand(CommandSet::WriteName(text), gbk, CommandSet::kNameMaxBytes, "@T 19 type=", " !");
    CheckOperatorCommand(CommandSet::FreeCommand(text), gbk, CommandSet::kFreeCommandMaxBytes, "", "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const std::string decoded = GbkCodec::Decode(bytes);
    Check(IsUtf8(decoded), "decoding gives valid UTF-8");
    Check(decoded.size() <= 3 * size, "decoding gives at most three bytes per byte");

    // Raw bytes are often not valid UTF-8 and so try the refusals; the code point text is always
    // valid and gets past that check.
    CheckEncode(bytes);
    CheckEncode(CodePointText(bytes));
    return 0;
}
