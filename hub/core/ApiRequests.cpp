/*
 * Turns the JSON body of a set request into a request for the device, or into the first fault
 * found. ReaderFor maps a word to one of the readers; a reader settles the shape of the body, then
 * hands plain values to DeviceRequests, and FromCore passes on the verdict. Some wrong types
 * become a value the core refuses, so the rules on ranges stay in one place. Nothing is kept
 * between calls and nothing is sent from here.
 */
#include "ApiRequests.h"

#include "PresetPlanner.h"

#include <array>
#include <utility>

namespace {

using json = nlohmann::json;

// Unknown members are looked for before missing ones, so a misspelt "inptu" is caught itself
// rather than input being called missing. The readers rely on a pass: operator[] on a const json
// must not be given an absent key.
std::optional<FieldError> Require(const json& body, std::initializer_list<std::string_view> fields)
{
    if (auto fault = FieldReader::IsObject(body, "body"))
        return fault;
    if (auto fault = FieldReader::OnlyMembers(body, "", fields))
        return fault;
    for (std::string_view field : fields)
        if (!body.contains(field))
            return FieldError{std::string(field), "is missing"};
    return std::nullopt;
}

// A request that takes no fields: an empty object (or no body) and nothing in it.
std::optional<FieldError> NothingMore(const json& body)
{
    if (auto fault = FieldReader::IsObject(body, "body"))
        return fault;
    return FieldReader::OnlyMembers(body, "", {});
}

Read<DeviceRequest> FromCore(Checked<DeviceRequest> checked)
{
    if (Refusal* refusal = std::get_if<Refusal>(&checked))
        return std::move(*refusal);
    return std::move(std::get<DeviceRequest>(checked));
}

// A number the core checks for range; anything but an integer stands as 0, which it refuses.
int NumberOrZero(const json& value)
{
    // Compared in 64 bits before the cast: 4294967297 cut down to an int would become 1 and look
    // valid, but here it gives 0. So do -3, 2.0 and "2", while 3 stays 3.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() > 1000 ? 0 : static_cast<int>(value.get<std::uint64_t>());
    if (value.is_number_integer())
        return value.get<std::int64_t>() < 0 || value.get<std::int64_t>() > 1000 ? 0
                                                                                 : static_cast<int>(value.get<std::int64_t>());
    return 0;
}

// A text the core reads; anything but a text stands as an empty one, which it refuses.
std::string TextOrEmpty(const json& value)
{
    return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

Read<DeviceRequest> ApiRequests::Route(const json& body)
{
    if (auto fault = Require(body, {"output", "input"}))
        return *fault;
    // No value stands for all outputs. Any other text becomes 0, even "2".
    const std::optional<int> output = body["output"] == "all" ? std::nullopt : std::optional(NumberOrZero(body["output"]));
    return FromCore(DeviceRequests::Route(output, NumberOrZero(body["input"])));
}

// Require does not fit here, as it refuses each field not listed; the words beside input are left
// to EdidWords.
Read<DeviceRequest> ApiRequests::Edid(const json& body)
{
    if (auto fault = FieldReader::IsObject(body, "body"))
        return *fault;
    if (!body.contains("input"))
        return FieldError{"input", "is missing"};
    const auto words = FieldReader::EdidWords(body, "", true);
    if (const FieldError* fault = std::get_if<FieldError>(&words))
        return *fault;
    const auto& [mode, options] = std::get<FieldReader::EdidText>(words);
    return FromCore(DeviceRequests::Edid(NumberOrZero(body["input"]), mode, options));
}

Read<DeviceRequest> ApiRequests::Net(const json& body)
{
    if (auto fault = Require(body, {"ip", "mask", "gateway", "dhcp"}))
        return *fault;
    // Checked here, unlike the addresses: true and false are both valid, so no fallback value
    // could make the core refuse a wrong type.
    const auto dhcp = FieldReader::Boolean(body["dhcp"], "dhcp");
    if (const FieldError* fault = std::get_if<FieldError>(&dhcp))
        return *fault;
    return FromCore(DeviceRequests::Network(TextOrEmpty(body["ip"]), TextOrEmpty(body["mask"]),
                                            TextOrEmpty(body["gateway"]), std::get<bool>(dhcp)));
}

Read<DeviceRequest> ApiRequests::Name(const json& body)
{
    if (auto fault = Require(body, {"name"}))
        return *fault;
    const auto text = FieldReader::Text(body["name"], "name");
    if (const FieldError* fault = std::get_if<FieldError>(&text))
        return *fault;
    return FromCore(DeviceRequests::Name(std::get<std::string>(text)));
}

Read<DeviceRequest> ApiRequests::Power(const json& body)
{
    if (auto fault = Require(body, {"power"}))
        return *fault;
    const json& power = body["power"];
    // The match is exact: "ON" or true becomes Unknown, and the core decides on it.
    return FromCore(DeviceRequests::Power(power == "on"    ? PowerState::On
                                          : power == "off" ? PowerState::Off
                                                           : PowerState::Unknown));
}

Read<DeviceRequest> ApiRequests::Restart(const json& body)
{
    if (auto fault = NothingMore(body))
        return *fault;
    return DeviceRequests::Restart();
}

Read<DeviceRequest> ApiRequests::Defaults(const json& body)
{
    if (auto fault = NothingMore(body))
        return *fault;
    return DeviceRequests::Defaults();
}

Read<DeviceRequest> ApiRequests::Send(const json& body)
{
    if (auto fault = Require(body, {"command"}))
        return *fault;
    const auto text = FieldReader::Text(body["command"], "command");
    if (const FieldError* fault = std::get_if<FieldError>(&text))
        return *fault;
    return FromCore(DeviceRequests::FreeCommand(std::get<std::string>(text)));
}

DeviceRequest ApiRequests::Recall(const Preset& preset)
{
    // The preset is copied into the function, which runs later, when the caller's own may be gone;
    // the commands are then planned from the state of that moment.
    return DeviceRequests::Scene(preset.routing, preset.edid,
                                 [preset](const DeviceSnapshot& state) { return PresetPlanner::Commands(preset, state); });
}

// The match is exact, so "Route" finds nothing, and the caller must check for nullptr. Recall is
// absent because it takes a Preset, not a body.
ApiRequests::Reader ApiRequests::ReaderFor(std::string_view what)
{
    static constexpr std::array<std::pair<std::string_view, Reader>, 8> kReaders = {{
        {"route", &ApiRequests::Route},
        {"edid", &ApiRequests::Edid},
        {"net", &ApiRequests::Net},
        {"name", &ApiRequests::Name},
        {"power", &ApiRequests::Power},
        {"restart", &ApiRequests::Restart},
        {"defaults", &ApiRequests::Defaults},
        {"send", &ApiRequests::Send},
    }};
    for (const auto& [name, reader] : kReaders)
        if (name == what)
            return reader;
    return nullptr;
}
