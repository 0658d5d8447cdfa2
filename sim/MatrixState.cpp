#include "MatrixState.h"

#include "DottedQuad.h"
#include "GbkCodec.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

namespace {

constexpr std::string_view kSetPrefix = "@T ";
constexpr std::string_view kCommandEnd = " !";
constexpr std::string_view kPowerCode = "0F";
constexpr std::string_view kPowerOnArg = "01";
constexpr std::string_view kPowerOffArg = "00";
constexpr std::string_view kRestartCode = "50";
constexpr std::string_view kDefaultsCode = "51";
constexpr std::string_view kNamePrefix = "19 type=";

std::optional<std::size_t> IndexOf(std::span<const std::string_view> codes, std::string_view code)
{
    const auto it = std::find(codes.begin(), codes.end(), code);
    if (it == codes.end())
        return std::nullopt;
    return static_cast<std::size_t>(it - codes.begin());
}

// Fields are separated by exactly one blank; an empty field (two blanks in a
// row) stays in the list as an empty string.
std::vector<std::string_view> SplitFields(std::string_view body)
{
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t blank = body.find(' ');
        fields.push_back(body.substr(0, blank));
        if (blank == std::string_view::npos)
            return fields;
        body.remove_prefix(blank + 1);
    }
}

// Exactly two lowercase hexadecimal digits, the only form the panel sends.
std::optional<std::uint8_t> ParseHexByte(std::string_view text)
{
    if (text.size() != 2)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            value = value * 16 + static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + static_cast<unsigned>(c - 'a' + 10);
        else
            return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

// Decimal 0 to 255 without leading zeros.
std::optional<std::uint8_t> ParseOctet(std::string_view text)
{
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255)
        return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// The simulator reads the commands with its own parser, never the panel's
// builders, so a mistake in what the panel writes shows up as a refused or
// misread command in the tests. Only the state dump shares the panel's
// address text: it is the simulator's own display, not the protocol.
std::optional<std::array<std::uint8_t, 4>> ParseAddress(std::string_view text)
{
    std::array<std::uint8_t, 4> address{};
    for (std::size_t k = 0; k < address.size(); ++k) {
        const std::size_t dot = k + 1 < address.size() ? text.find('.') : text.size();
        if (dot == std::string_view::npos)
            return std::nullopt;
        const auto octet = ParseOctet(text.substr(0, dot));
        if (!octet)
            return std::nullopt;
        address[k] = *octet;
        text.remove_prefix(std::min(dot + 1, text.size()));
    }
    return address;
}

std::optional<std::string_view> Value(std::string_view field, std::string_view key)
{
    if (!field.starts_with(key))
        return std::nullopt;
    return field.substr(key.size());
}

std::optional<std::array<std::uint8_t, 4>> AddressValue(std::string_view field, std::string_view key)
{
    const auto value = Value(field, key);
    return value ? ParseAddress(*value) : std::nullopt;
}

bool IsNameByte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte != 0x7F;  // no line end or other control byte can break the name line
}

}  // namespace

MatrixState MatrixState::FactoryDefaults()
{
    MatrixState state;
    for (std::size_t k = 0; k < state.routing.size(); ++k)
        state.routing[k] = static_cast<std::uint8_t>(k);  // output n carries input n
    for (EdidEntry& entry : state.edid)
        entry = EdidEntry{2, 0x02};  // "4K2K@60[YC420]" with 2.0CH, what the panel's EDID page starts with
    state.net.dhcp = 0;
    state.net.ip = {192, 168, 1, 200};
    state.net.mask = {255, 255, 255, 0};
    state.net.gw = {192, 168, 1, 1};
    state.net.dns = {192, 168, 1, 1};
    state.net.mac = {0x02, 0x48, 0x44, 0x4D, 0x58, 0x01};  // locally administered
    state.name = "HDMI Matrix 8x8";
    state.powerOn = true;
    return state;
}

CommandOutcome MatrixState::Apply(std::string_view command)
{
    if (!command.starts_with(kSetPrefix) || !command.ends_with(kCommandEnd)
        || command.size() < kSetPrefix.size() + kCommandEnd.size())
        return CommandOutcome::Refused;
    const std::string_view body = command.substr(kSetPrefix.size(), command.size() - kSetPrefix.size() - kCommandEnd.size());

    // The name runs to the closing " !" and may hold blanks of its own.
    if (body.starts_with(kNamePrefix)) {
        const std::string_view newName = body.substr(kNamePrefix.size());
        if (newName.empty() || newName.size() > sim::kMaxNameBytes || !std::all_of(newName.begin(), newName.end(), IsNameByte))
            return CommandOutcome::Refused;
        if (!powerOn)
            return CommandOutcome::Standby;
        name = std::string(newName);
        return CommandOutcome::Applied;
    }

    const std::vector<std::string_view> fields = SplitFields(body);

    if (fields.size() == 4 && fields[0].starts_with("ip=")) {
        const auto ip = AddressValue(fields[0], "ip=");
        const auto mask = AddressValue(fields[1], "mask=");
        const auto gw = AddressValue(fields[2], "gw=");
        const auto dhcp = Value(fields[3], "dhcp=");
        if (!ip || !mask || !gw || !dhcp || (*dhcp != "0" && *dhcp != "1"))
            return CommandOutcome::Refused;
        if (!powerOn)
            return CommandOutcome::Standby;
        // Without a DHCP server on the cable the addresses are kept as sent.
        net.dhcp = *dhcp == "1" ? 1 : 0;
        net.ip = *ip;
        net.mask = *mask;
        net.gw = *gw;
        return CommandOutcome::Applied;
    }

    if (fields.size() == 1 && fields[0] == kRestartCode)
        return CommandOutcome::Restart;  // settings live in non-volatile memory: nothing changes

    if (fields.size() == 1 && fields[0] == kDefaultsCode) {
        if (!powerOn)
            return CommandOutcome::Standby;
        *this = FactoryDefaults();
        return CommandOutcome::Applied;
    }

    if (fields.size() == 2 && fields[0] == kPowerCode) {
        if (fields[1] != kPowerOnArg && fields[1] != kPowerOffArg)
            return CommandOutcome::Refused;
        powerOn = fields[1] == kPowerOnArg;
        return CommandOutcome::Applied;
    }

    if (fields.size() == 2) {
        const auto input = IndexOf(sim::kInputCodes, fields[1]);
        const auto output = IndexOf(sim::kOutputCodes, fields[0]);
        const bool all = fields[0] == sim::kAllOutputsCode;
        if (!input || (!output && !all))
            return CommandOutcome::Refused;
        if (!powerOn)
            return CommandOutcome::Standby;
        if (all)
            routing.fill(static_cast<std::uint8_t>(*input));
        else
            routing[*output] = static_cast<std::uint8_t>(*input);
        return CommandOutcome::Applied;
    }

    if (fields.size() == 3) {
        const auto input = IndexOf(sim::kEdidInputCodes, fields[0]);
        const auto options = ParseHexByte(fields[2]);
        // An empty mode code comes from a row with no mode selected: the
        // device keeps that input's mode and takes the option bits.
        const auto mode = fields[1].empty() ? std::optional<std::uint8_t>(0) : ParseHexByte(fields[1]);
        if (!input || !options || !mode || *mode >= protocol::kEdidModeCount)
            return CommandOutcome::Refused;
        if (!powerOn)
            return CommandOutcome::Standby;
        if (!fields[1].empty())
            edid[*input].mode = *mode;
        edid[*input].options = *options;
        return CommandOutcome::Applied;
    }

    return CommandOutcome::Refused;
}

std::string MatrixState::Describe() const
{
    std::string text = "power " + std::string(powerOn ? "on" : "off") + "\nname " + GbkCodec::Decode(name) + "\nrouting";
    char part[64];
    for (std::size_t k = 0; k < routing.size(); ++k) {
        std::snprintf(part, sizeof part, " %zu<-%u", k + 1, routing[k] + 1u);
        text += part;
    }
    text += "\nedid";
    for (std::size_t k = 0; k < edid.size(); ++k) {
        std::snprintf(part, sizeof part, " %zu:%02x/%02x", k + 1, edid[k].mode, edid[k].options);
        text += part;
    }
    std::snprintf(part, sizeof part, "%02x:%02x:%02x:%02x:%02x:%02x", net.mac[0], net.mac[1], net.mac[2], net.mac[3],
                  net.mac[4], net.mac[5]);
    text += "\nnet dhcp=" + std::to_string(net.dhcp) + " ip=" + DottedQuad::Text(net.ip)
          + " mask=" + DottedQuad::Text(net.mask) + " gw=" + DottedQuad::Text(net.gw)
          + " dns=" + DottedQuad::Text(net.dns) + " mac=" + part + "\n";
    return text;
}
