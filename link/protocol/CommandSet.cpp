/*
 * Builds the byte strings of the matrix's commands. Routing and EDID builders first turn a number
 * from 1 to 8 into its two-character code through a lookup table, then join the codes into an "@T
 * ... !" string, and one bad number makes the whole result empty. Operator text takes another
 * path: it is encoded to GBK, measured, and only then wrapped, and a failure comes back as a
 * TextRefusal that the refusal-text functions put into words. Nothing is sent or stored here, so
 * callers have to test for an empty string or a refusal before using the bytes.
 */
#include "CommandSet.h"

#include "GbkCodec.h"
#include "Protocol.h"

namespace {

// Indexed by number minus 1. The codes are not consecutive: output 5 is "11", because "04" in this
// position means every output.
constexpr std::array<std::string_view, 8> kOutputCodes = {"00", "01", "02", "03", "11", "12", "13", "14"};
constexpr std::array<std::string_view, 8> kInputCodes = {"00", "01", "02", "03", "04", "05", "06", "07"};
constexpr std::array<std::string_view, 8> kEdidInputCodes = {"05", "06", "07", "08", "15", "16", "17", "18"};
constexpr std::string_view kAllOutputsCode = "04";

// The range test comes before the subtraction and the cast, so 0 or a negative number gives an
// empty view instead of a huge index.
std::string_view CodeOf(const std::array<std::string_view, 8>& codes, int number)
{
    return number >= 1 && number <= 8 ? codes[static_cast<std::size_t>(number - 1)] : std::string_view{};
}

// Octets in decimal without leading zeros.
OperatorCommand FromOperatorText(std::string_view utf8, std::size_t maxBytes, std::string_view before,
                                 std::string_view after)
{
    const std::optional<std::string> gbk = GbkCodec::Encode(utf8);
    if (!gbk)
        return {{}, TextRefusal::NotEncodable};
    // The limit counts GBK bytes, not characters or UTF-8 bytes, and leaves out the text before
    // and after: 25 two-byte characters fill a limit of 50 exactly, and one more is refused.
    if (gbk->size() > maxBytes)
        return {{}, TextRefusal::TooLong};
    return {std::string(before) + *gbk + std::string(after), TextRefusal::None};
}

}  // namespace

std::string CommandSet::StatusAll() { return std::string(protocol::kStatusAll); }
std::string CommandSet::StatusNet() { return std::string(protocol::kStatusNet); }
std::string CommandSet::StatusRouting() { return std::string(protocol::kStatusRouting); }
std::string CommandSet::StatusEdid() { return std::string(protocol::kStatusEdid); }
std::string CommandSet::ReadName() { return std::string(protocol::kReadName); }
std::string CommandSet::PowerOn() { return std::string(protocol::kPowerOn); }
std::string CommandSet::PowerOff() { return std::string(protocol::kPowerOff); }
std::string CommandSet::Restart() { return std::string(protocol::kRestart); }
std::string CommandSet::DefaultSettings() { return std::string(protocol::kDefaultSettings); }

OperatorCommand CommandSet::WriteName(std::string_view utf8Name)
{
    return FromOperatorText(utf8Name, kNameMaxBytes, "@T 19 type=", " !");
}

OperatorCommand CommandSet::FreeCommand(std::string_view utf8Text)
{
    return FromOperatorText(utf8Text, kFreeCommandMaxBytes, {}, {});
}

// Output 5 to input 3 looks up "11" and "02" and gives "@T 11 02 !".
std::string CommandSet::RouteOutput(int output, int input)
{
    const std::string_view out = OutputCode(output);
    const std::string_view in = InputCode(input);
    if (out.empty() || in.empty())
        return {};
    return "@T " + std::string(out) + ' ' + std::string(in) + " !";
}

std::string CommandSet::RouteAll(int input)
{
    const std::string_view in = InputCode(input);
    if (in.empty())
        return {};
    return "@T " + std::string(kAllOutputsCode) + ' ' + std::string(in) + " !";
}

std::string CommandSet::SetEdid(int input, std::optional<int> mode, std::uint8_t options)
{
    const std::string_view in = EdidInputCode(input);
    // The mode is checked as an int, before it is narrowed to a byte; otherwise 256 would wrap
    // round to mode code "00".
    if (in.empty() || (mode && (*mode < 0 || *mode >= protocol::kEdidModeCount)))
        return {};
    const std::string modeCode = mode ? HexByte(static_cast<std::uint8_t>(*mode)) : std::string{};
    // Input 5 with mode 10 and options 0x08 gives "@T 15 0a 08 !". Both separators stay when there
    // is no mode, so two spaces then stand side by side.
    return "@T " + std::string(in) + ' ' + modeCode + ' ' + HexByte(options) + " !";
}

std::string CommandSet::SetNetwork(const Ipv4Octets& ip, const Ipv4Octets& mask, const Ipv4Octets& gateway,
                                   bool dhcp)
{
    return "@T ip=" + DottedQuad::Text(ip) + " mask=" + DottedQuad::Text(mask) + " gw=" + DottedQuad::Text(gateway)
         + (dhcp ? " dhcp=1 !" : " dhcp=0 !");
}

std::string_view CommandSet::OutputCode(int output) { return CodeOf(kOutputCodes, output); }
std::string_view CommandSet::InputCode(int input) { return CodeOf(kInputCodes, input); }
std::string_view CommandSet::EdidInputCode(int input) { return CodeOf(kEdidInputCodes, input); }

std::string CommandSet::HexByte(std::uint8_t value)
{
    constexpr std::string_view kDigits = "0123456789abcdef";
    // The high four bits pick the first digit and the low four the second: 10 gives '0' and 'a'.
    // The braces build a string of these two characters.
    return {kDigits[value >> 4], kDigits[value & 0x0F]};
}

// For None the result is an empty string, so it can be called without testing for a refusal first.
std::string CommandSet::NameRefusalText(TextRefusal refusal)
{
    switch (refusal) {
    case TextRefusal::NotEncodable:
        return "ERROR:The name has a character that GBK cannot encode; nothing was sent";
    case TextRefusal::TooLong:
        return "ERROR:The name is too long (up to " + std::to_string(kNameMaxBytes)
             + " bytes in GBK); nothing was sent";
    case TextRefusal::None:
        break;
    }
    return {};
}

std::string CommandSet::FreeCommandRefusalText(TextRefusal refusal)
{
    switch (refusal) {
    case TextRefusal::NotEncodable:
        return "ERROR:The command has a character that GBK cannot encode; nothing was sent";
    case TextRefusal::TooLong:
        return "ERROR:The command is too long (up to " + std::to_string(kFreeCommandMaxBytes)
             + " bytes in GBK); nothing was sent";
    case TextRefusal::None:
        break;
    }
    return {};
}
