/*
 * Reads the hub's JSON answers and gives back either a filled HubStateReply or one line of text
 * for a terminal. Both public methods start with Parse, which limits nesting and turns a failed
 * parse into an empty result. State then hands the routing, edid and network parts to helpers that
 * check the shape of each part and write into one shared snapshot. One bad part refuses the whole
 * answer, so a half-filled snapshot does not leave State.
 */
#include "HubReplies.h"

#include "DottedQuad.h"
#include "EdidModeRules.h"
#include "GbkCodec.h"
#include "Protocol.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

using json = nlohmann::json;

// Nothing when the text is not JSON, is nested deeper than the hub's answers
// ever are, or holds a number the library cannot hold.
std::optional<json> Parse(std::string_view body)
{
    constexpr int kMaxDepth = 8;
    bool tooDeep = false;
    // The library counts levels from 0 at the outermost container, so with a limit of 8 the levels
    // 0 to 7 pass and a ninth nested array or object sets tooDeep. From then on the callback
    // returns false, and the parser drops what follows instead of storing it.
    const json::parser_callback_t watch = [&](int level, json::parse_event_t event, json&) {
        if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start)
            tooDeep = tooDeep || level >= kMaxDepth;
        return !tooDeep;
    };
    try {
        // The last argument turns off exceptions for bad syntax, which then comes back as a
        // discarded value. tooDeep is tested as well, because a value whose inner parts were
        // dropped can still look whole.
        json value = json::parse(body, watch, false);
        if (tooDeep || value.is_discarded())
            return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<int> Whole(const json& value, int low, int high)
{
    // True for signed and unsigned integers, false for 3.0 or "3". An unsigned number too large
    // for int64 turns negative in the conversion below, so the lower bounds used here, 0 and 1,
    // refuse it too.
    if (!value.is_number_integer())
        return std::nullopt;
    const auto number = value.get<std::int64_t>();
    if (number < low || number > high)
        return std::nullopt;
    return static_cast<int>(number);
}

bool ReadRouting(const json& list, DeviceSnapshot& snapshot)
{
    if (!list.is_array() || list.size() != protocol::kOutputCount)
        return false;
    for (const json& entry : list) {
        // The keys are looked for first because operator[] on a const json object is undefined for
        // a missing key.
        if (!entry.is_object() || !entry.contains("output") || !entry.contains("input"))
            return false;
        const auto output = Whole(entry["output"], 1, protocol::kOutputCount);
        const auto input = Whole(entry["input"], 1, protocol::kInputCount);
        if (!output || !input)
            return false;
        // An entry is placed by the output it names, not by its position in the list. The JSON
        // counts from 1 and the snapshot from 0: output 3 with input 5 becomes routing[2] = 4.
        snapshot.routing[static_cast<std::size_t>(*output - 1)] = static_cast<std::uint8_t>(*input - 1);
    }
    return true;
}

bool ReadEdid(const json& list, DeviceSnapshot& snapshot)
{
    if (!list.is_array() || list.size() != protocol::kInputCount)
        return false;
    for (const json& entry : list) {
        if (!entry.is_object() || !entry.contains("input") || !entry.contains("mode") || !entry.contains("options"))
            return false;
        const auto input = Whole(entry["input"], 1, protocol::kInputCount);
        if (!input || !entry["options"].is_array())
            return false;
        EdidEntry edid;
        // A null mode is accepted and leaves edid.mode at its default.
        if (!entry["mode"].is_null()) {
            const auto mode = Whole(entry["mode"], 0, EdidModeRules::kModeCount - 1);
            if (!mode)
                return false;
            edid.mode = static_cast<std::uint8_t>(*mode);
        }
        for (const json& option : entry["options"]) {
            // An option that is no string and a name that is not known both come out empty and
            // refuse the state. Known names are joined as bits, so a repeated one changes nothing.
            const auto bit = option.is_string() ? EdidModeRules::OptionByName(option.get<std::string>()) : std::nullopt;
            if (!bit)
                return false;
            edid.options |= *bit;
        }
        snapshot.edid[static_cast<std::size_t>(*input - 1)] = edid;
    }
    return true;
}

bool ReadQuad(const json& network, const char* key, std::array<std::uint8_t, 4>& octets)
{
    if (!network.contains(key) || !network[key].is_string())
        return false;
    const auto parsed = DottedQuad::Parse(network[key].get<std::string>());
    if (!parsed)
        return false;
    octets = *parsed;
    return true;
}

bool ReadNetwork(const json& network, DeviceSnapshot& snapshot)
{
    if (!network.is_object() || !network.contains("dhcp") || !network["dhcp"].is_boolean() || !network.contains("mac")
        || !network["mac"].is_string())
        return false;
    NetInfoRecord& net = snapshot.net;
    net.dhcp = network["dhcp"].get<bool>() ? 1 : 0;
    if (!ReadQuad(network, "ip", net.ip) || !ReadQuad(network, "mask", net.mask) || !ReadQuad(network, "gateway", net.gw)
        || !ReadQuad(network, "dns", net.dns))
        return false;
    const std::string mac = network["mac"].get<std::string>();
    unsigned bytes[6];
    char end = 0;
    // Seventeen characters are six pairs and five colons. The final %c catches leftovers:
    // "1:22:33:44:55:667" has the right length, but its last 7 makes the count 7 instead of 6.
    if (mac.size() != 17
        || std::sscanf(mac.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4],
                       &bytes[5], &end)
               != 6)
        return false;
    for (std::size_t i = 0; i < 6; ++i)
        net.mac[i] = static_cast<std::uint8_t>(bytes[i]);
    return true;
}

}  // namespace

std::optional<HubStateReply> HubReplies::State(std::string_view body)
{
    const std::optional<json> parsed = Parse(body);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const json& state = *parsed;
    for (const char* key : {"name", "power", "routing", "edid", "network", "link"})
        if (!state.contains(key))
            return std::nullopt;
    const json& link = state["link"];
    if (!link.is_object() || !link.contains("connected") || !link["connected"].is_boolean())
        return std::nullopt;
    HubStateReply out;
    out.connected = link["connected"].get<bool>();
    if (state.contains("lastError") && state["lastError"].is_string())
        out.lastError = state["lastError"].get<std::string>();
    const json& power = state["power"];
    // An unrecognized word also maps to Unknown here, so the next test compares the text again:
    // "unknown" passes, while "standby" refuses the state.
    out.power = power == "on" ? PowerState::On : power == "off" ? PowerState::Off : PowerState::Unknown;
    if (!power.is_string() || (out.power == PowerState::Unknown && power != "unknown"))
        return std::nullopt;
    // Before the hub has read the device, every part is null.
    if (state["routing"].is_null() && state["edid"].is_null() && state["network"].is_null() && state["name"].is_null())
        return out;
    // Reached when at least one of the four parts is not null. A mix of null and filled parts
    // fails here, since a null is neither the string, the array nor the object these checks ask
    // for.
    if (!state["name"].is_string() || !ReadRouting(state["routing"], out.snapshot)
        || !ReadEdid(state["edid"], out.snapshot) || !ReadNetwork(state["network"], out.snapshot))
        return std::nullopt;
    // The name as the device holds it, in GBK; the hub shows it in UTF-8.
    const std::optional<std::string> name = GbkCodec::Encode(state["name"].get<std::string>());
    // The size is counted in GBK bytes after the conversion, not in characters, and a name of
    // exactly kDeviceNameSize bytes is already too long.
    if (!name || name->size() >= protocol::kDeviceNameSize)
        return std::nullopt;
    out.snapshot.name.Assign(*name);
    out.known = true;
    return out;
}

std::string HubReplies::Error(std::string_view body)
{
    const std::optional<json> parsed = Parse(body);
    if (!parsed || !parsed->is_object() || !parsed->contains("error") || !(*parsed)["error"].is_string())
        return {};
    const json& answer = *parsed;
    std::string text = answer["error"].get<std::string>();
    // With error "out of range", field "input" and lastError "no reply", the text becomes "input
    // out of range (no reply)".
    if (answer.contains("field") && answer["field"].is_string())
        text = answer["field"].get<std::string>() + " " + text;
    if (answer.contains("lastError") && answer["lastError"].is_string())
        text += " (" + answer["lastError"].get<std::string>() + ")";
    // Words for a terminal: no byte that moves its cursor.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    // Counted in bytes; with the dots the longest result is 303.
    constexpr std::size_t kLimit = 300;
    return text.size() > kLimit ? text.substr(0, kLimit) + "..." : text;
}
