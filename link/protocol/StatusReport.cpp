/*
 * Turns a device snapshot and a power state into a report, as lines for people (Text) or as one
 * JSON object for programs (Json). Both start with ValuesOf, which does the decoding in one place:
 * the name to UTF-8, routing bytes to inputs, mode numbers and option bits to words, addresses to
 * text. Text and Json then only lay those values out, so a new value is added in ValuesOf and
 * written out in each of them. The snapshot is only read.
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
    // Six pairs of hex digits, five colons and the terminating zero make 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

// Names of the set option bits, HDR first.
std::vector<std::string_view> OptionNames(std::uint8_t options)
{
    std::vector<std::string_view> names;
    // Counting down gives the HDR-first order: 0x82 yields "HDR", then "2.0CH".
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
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the test for
        // control bytes below; as unsigned they are copied unchanged.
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
    // Every byte of a multi-byte UTF-8 character is 0x80 or more, so this replaces whole
    // characters and never breaks one.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return text;
}

}  // namespace

std::string StatusReport::Name(const DeviceNameText& name)
{
    // The 63-byte limit can cut a two-byte GBK character in half; Decode then ends the name with
    // U+FFFD, so the result is still valid UTF-8.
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
    return "unknown";
}

StatusReport::Values StatusReport::ValuesOf(const DeviceSnapshot& snapshot, PowerState power)
{
    Values values;
    values.name = Name(snapshot.name);
    values.power = std::string(PowerWord(power));
    for (std::size_t out = 0; out < snapshot.routing.size(); ++out)
        values.routing.push_back({static_cast<int>(out + 1), InputOf(snapshot.routing[out])});
    for (std::size_t in = 0; in < snapshot.edid.size(); ++in) {
        const EdidEntry& entry = snapshot.edid[in];
        Values::Edid& edid = values.edid.emplace_back();
        edid.input = static_cast<int>(in + 1);
        // Mode and name are set together or not at all. Mode 12 or more leaves both empty, which
        // Text shows as "(not reported)" and Json as null.
        if (entry.mode < protocol::kEdidModeNone) {
            edid.mode = entry.mode;
            edid.modeName = std::string(EdidModeRules::ModeName(entry.mode));
        }
        // ResetAtConnect clears the modes but keeps the options, so an entry without a mode can
        // still list some; Json writes them, Text skips them.
        for (std::string_view option : OptionNames(entry.options))
            edid.options.emplace_back(option);
    }
    const NetInfoRecord& net = snapshot.net;
    // Filled by position: the addresses are all strings, so a swapped pair would still compile and
    // be reported under the wrong label.
    values.network = {net.dhcp == 1, DottedQuad::Text(net.ip), DottedQuad::Text(net.mask), DottedQuad::Text(net.gw),
                      DottedQuad::Text(net.dns), Mac(net.mac)};
    return values;
}

std::string StatusReport::Text(const DeviceSnapshot& snapshot, PowerState power)
{
    const Values values = ValuesOf(snapshot, power);
    std::string text = "Name: " + Printable(values.name) + "\n";
    text += "Power: " + values.power + "\n";
    text += "Routing (output <- input):\n";
    // The routes share one line, as in "  1 <- 3  2 <- 1"; the line feed in front of "EDID:" ends
    // it.
    for (const Values::Route& route : values.routing)
        text += "  " + std::to_string(route.output) + " <- " + std::to_string(route.input);
    text += "\nEDID:\n";
    for (const Values::Edid& edid : values.edid) {
        text += "  input " + std::to_string(edid.input) + ": ";
        if (!edid.modeName) {
            text += "(not reported)\n";
            continue;
        }
        text += *edid.modeName;
        for (const std::string& option : edid.options)
            text += " " + option;
        text += '\n';
    }
    const Values::Network& net = values.network;
    text += "Network:\n  DHCP " + std::string(net.dhcp ? "on" : "off") + "\n";
    text += "  IP " + net.ip + "  mask " + net.mask + "  gateway " + net.gateway + "  DNS " + net.dns + "\n";
    text += "  MAC " + net.mac + "\n";
    return text;
}

std::string StatusReport::Json(const DeviceSnapshot& snapshot, PowerState power)
{
    const Values values = ValuesOf(snapshot, power);
    std::string json = "{\"schema\":" + std::to_string(values.schema) + ",\"name\":" + JsonString(values.name)
                     + ",\"power\":" + JsonString(values.power) + ",\"routing\":[";
    // The comma goes before each element but the first, so an empty list comes out as [].
    for (std::size_t i = 0; i < values.routing.size(); ++i)
        json += std::string(i > 0 ? "," : "") + "{\"output\":" + std::to_string(values.routing[i].output)
              + ",\"input\":" + std::to_string(values.routing[i].input) + "}";
    json += "],\"edid\":[";
    for (std::size_t i = 0; i < values.edid.size(); ++i) {
        const Values::Edid& edid = values.edid[i];
        json += std::string(i > 0 ? "," : "") + "{\"input\":" + std::to_string(edid.input) + ",\"mode\":"
              + (edid.mode ? std::to_string(*edid.mode) : "null") + ",\"modeName\":"
              + (edid.modeName ? JsonString(*edid.modeName) : "null") + ",\"options\":[";
        for (std::size_t k = 0; k < edid.options.size(); ++k)
            json += (k > 0 ? "," : "") + JsonString(edid.options[k]);
        json += "]}";
    }
    const Values::Network& net = values.network;
    // The braces close the network and the whole object. This line feed is the only one in the
    // output, since JsonString escapes those inside values, so a reader can take one report per
    // line.
    json += "],\"network\":{\"dhcp\":" + std::string(net.dhcp ? "true" : "false") + ",\"ip\":" + JsonString(net.ip)
          + ",\"mask\":" + JsonString(net.mask) + ",\"gateway\":" + JsonString(net.gateway)
          + ",\"dns\":" + JsonString(net.dns) + ",\"mac\":" + JsonString(net.mac) + "}}\n";
    return json;
}
