/*
 * Renders one DeviceSnapshot and a power state as either indented lines for people or a single
 * line of JSON for scripts. Both forms walk the same parts in the same order (name, power,
 * routing, EDID, network) and share the helpers for routing inputs, the MAC and option names, so a
 * change to a helper shows in both. They part over control bytes in the name: the text masks them,
 * the JSON escapes them. Nothing is kept between calls.
 */
#include "StatusReport.h"

#include "DeviceRequests.h"
#include "DottedQuad.h"
#include "EdidModeRules.h"
#include "GbkCodec.h"

#include <array>
#include <cstdio>
#include <vector>

namespace {

int InputOf(std::uint8_t routingByte)
{
    return DeviceRequests::InputOf(routingByte);
}

std::string Mac(const std::array<std::uint8_t, 6>& mac)
{
    // Six hex pairs and five colons make 17 characters, plus the terminator.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

// Names of the set option bits, HDR first.
std::vector<std::string_view> OptionNames(std::uint8_t options)
{
    std::vector<std::string_view> names;
    // Bits at or above kOptionCount are ignored, so no name is asked for them.
    for (int bit = EdidModeRules::kOptionCount - 1; bit >= 0; --bit)
        if ((options >> bit) & 1)
            names.push_back(EdidModeRules::OptionName(bit));
    return names;
}

// A JSON string; the name is UTF-8 already, so only quotes, backslashes and
// control bytes need escaping.
std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xE4 is negative and would pass the test for
        // below 0x20; unsigned, it is copied as it is.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[7];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + '"';
}

// Control bytes in a name would move a terminal's cursor; people see them as '?'.
std::string Printable(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return text;
}

}  // namespace

std::string StatusReport::Name(const DeviceNameText& name)
{
    return GbkCodec::Decode(name.View());
}

std::string_view StatusReport::PowerWord(PowerState power)
{
    switch (power) {
    case PowerState::On:
        return "on";
    case PowerState::Off:
        return "off";
    case PowerState::Unknown:
        break;
    }
    // Reached for Unknown and for a value that matches no case.
    return "unknown";
}

std::string StatusReport::Text(const DeviceSnapshot& snapshot, PowerState power)
{
    // Masking comes after decoding: in UTF-8 a byte below 0x80 is a whole character, so replacing
    // one never breaks a longer sequence.
    std::string text = "Name: " + Printable(Name(snapshot.name)) + "\n";
    text += "Power: " + std::string(PowerWord(power)) + "\n";
    text += "Routing (output <- input):\n";
    for (std::size_t out = 0; out < snapshot.routing.size(); ++out)
        text += "  " + std::to_string(out + 1) + " <- " + std::to_string(InputOf(snapshot.routing[out]));
    // The leading newline ends the routing line, since the loop puts all pairs on one line, as in
    // "  1 <- 3  2 <- 1".
    text += "\nEDID:\n";
    for (std::size_t in = 0; in < snapshot.edid.size(); ++in) {
        const EdidEntry& entry = snapshot.edid[in];
        text += "  input " + std::to_string(in + 1) + ": ";
        // Such an entry shows neither a mode name nor its options.
        if (entry.mode >= protocol::kEdidModeNone) {
            text += "(not reported)\n";
            continue;
        }
        text += EdidModeRules::ModeName(entry.mode);
        for (std::string_view option : OptionNames(entry.options))
            text += " " + std::string(option);
        text += '\n';
    }
    const NetInfoRecord& net = snapshot.net;
    // Only the value 1 counts as on, here and in the JSON.
    text += "Network:\n  DHCP " + std::string(net.dhcp == 1 ? "on" : "off") + "\n";
    text += "  IP " + DottedQuad::Text(net.ip) + "  mask " + DottedQuad::Text(net.mask) + "  gateway "
          + DottedQuad::Text(net.gw) + "  DNS " + DottedQuad::Text(net.dns) + "\n";
    text += "  MAC " + Mac(net.mac) + "\n";
    return text;
}

std::string StatusReport::Json(const DeviceSnapshot& snapshot, PowerState power)
{
    std::string json = "{\"schema\":" + std::to_string(kJsonSchema) + ",\"name\":" + JsonString(Name(snapshot.name))
                     + ",\"power\":" + JsonString(PowerWord(power)) + ",\"routing\":[";
    for (std::size_t out = 0; out < snapshot.routing.size(); ++out)
        json += std::string(out > 0 ? "," : "") + "{\"output\":" + std::to_string(out + 1)
              + ",\"input\":" + std::to_string(InputOf(snapshot.routing[out])) + "}";
    json += "],\"edid\":[";
    for (std::size_t in = 0; in < snapshot.edid.size(); ++in) {
        const EdidEntry& entry = snapshot.edid[in];
        const bool known = entry.mode < protocol::kEdidModeNone;
        // An unknown mode gives an unquoted null for both mode and modeName, so a script sees a
        // missing value, not a string.
        json += std::string(in > 0 ? "," : "") + "{\"input\":" + std::to_string(in + 1) + ",\"mode\":"
              + (known ? std::to_string(entry.mode) : "null") + ",\"modeName\":"
              + (known ? JsonString(EdidModeRules::ModeName(entry.mode)) : "null") + ",\"options\":[";
        // Options are listed whether or not the mode is known.
        const auto names = OptionNames(entry.options);
        for (std::size_t i = 0; i < names.size(); ++i)
            json += (i > 0 ? "," : "") + JsonString(names[i]);
        json += "]}";
    }
    const NetInfoRecord& net = snapshot.net;
    json += "],\"network\":{\"dhcp\":" + std::string(net.dhcp == 1 ? "true" : "false") + ",\"ip\":"
          + JsonString(DottedQuad::Text(net.ip)) + ",\"mask\":" + JsonString(DottedQuad::Text(net.mask))
          + ",\"gateway\":" + JsonString(DottedQuad::Text(net.gw)) + ",\"dns\":" + JsonString(DottedQuad::Text(net.dns))
          + ",\"mac\":" + JsonString(Mac(net.mac)) + "}}\n";
    return json;
}
