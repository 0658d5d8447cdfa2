/*
 * Checks plain values and packs them into a DeviceRequest: the commands from CommandSet, the parts
 * to read back, the parts the request sets, and a test of the device's state afterwards. Values
 * are checked before a command is built, and the first fault found is returned as a Refusal.
 * Requests that change routing, EDID, network or name carry a mismatch function that compares a
 * later snapshot with what was asked; power, restart and defaults rely on the device's
 * acknowledgement, and a free command on any reply. The class keeps no state, so each request owns
 * copies of the values its function needs.
 */
#include "DeviceRequests.h"

#include "CommandFieldCheck.h"
#include "CommandSet.h"
#include "EdidModeRules.h"
#include "GbkCodec.h"
#include "PlainNumber.h"

#include <algorithm>
#include <bit>

namespace {

constexpr std::string_view kInputRange = "must be a whole number from 1 to 8";

bool InRange(int number)
{
    return number >= 1 && number <= 8;
}

// Meant for a text that was refused: anything other than NotEncodable is worded as too long, so
// callers test Accepted() first.
std::string RefusalText(TextRefusal refusal, std::size_t maxBytes)
{
    if (refusal == TextRefusal::NotEncodable)
        return "has a character that GBK cannot encode";
    return "is too long (up to " + std::to_string(maxBytes) + " bytes in GBK)";
}

// Leaves mismatch and sets empty: there is no state to compare, and a request with empty sets goes
// out alone.
DeviceRequest Acknowledged(std::string command, ReadBack readBack = ReadBack::None)
{
    DeviceRequest request;
    request.commands = {std::move(command)};
    request.readBack = readBack;
    request.confirmation = Confirmation::Acknowledgement;
    return request;
}

}  // namespace

int DeviceRequests::InputOf(std::uint8_t routingByte)
{
    // The mask drops the other bits of the byte, and the device counts inputs from 0: masked bits
    // holding 4 name input 5.
    return (routingByte & protocol::kRoutingInputMask) + 1;
}

// Outputs without a wanted input are passed over, whatever they show. Only the first difference is
// reported: with input 2 wanted on output 5 and input 5 found there, the text is "output 5 shows
// input 5".
std::optional<std::string> DeviceRequests::RoutingMismatch(const std::array<std::optional<int>, 8>& wanted,
                                                           const DeviceSnapshot& state)
{
    for (std::size_t out = 0; out < wanted.size(); ++out)
        if (wanted[out] && InputOf(state.routing[out]) != *wanted[out])
            return "output " + std::to_string(out + 1) + " shows input " + std::to_string(InputOf(state.routing[out]));
    return std::nullopt;
}

std::optional<std::string> DeviceRequests::EdidMismatch(const std::array<std::optional<EdidChoice>, 8>& wanted,
                                                        const DeviceSnapshot& state)
{
    // An input with no choice is skipped; for the others mode and options are put into the text
    // together, the options in the same two hexadecimal digits as the command uses.
    for (std::size_t in = 0; in < wanted.size(); ++in)
        if (wanted[in] && !(state.edid[in] == *wanted[in]))
            return "input " + std::to_string(in + 1) + " has EDID mode " + std::to_string(state.edid[in].mode)
                 + " options " + CommandSet::HexByte(state.edid[in].options);
    return std::nullopt;
}

// The input is checked first, so when both numbers are out of range the refusal names the input.
Checked<DeviceRequest> DeviceRequests::Route(std::optional<int> output, int input)
{
    if (!InRange(input))
        return Refusal{"input", std::string(kInputRange)};
    if (output && !InRange(*output))
        return Refusal{"output", "must be a whole number from 1 to 8, or \"all\""};
    std::array<std::optional<int>, 8> wanted{};
    DeviceRequest request;
    if (output) {
        wanted[static_cast<std::size_t>(*output - 1)] = input;
        request.commands = {CommandSet::RouteOutput(*output, input)};
        // Output 5 sets bit 4, which is 0x10. The range check above keeps the shift within 0 to 7
        // and the array index within its eight entries.
        request.sets.outputs = static_cast<std::uint8_t>(1u << (*output - 1));
    } else {
        wanted.fill(input);
        request.commands = {CommandSet::RouteAll(input)};
        request.sets.outputs = 0xFF;
    }
    request.readBack = ReadBack::Routing;
    // The array is captured by copy because the function is called after this builder has
    // returned.
    request.mismatch = [wanted](const DeviceSnapshot& state) { return RoutingMismatch(wanted, state); };
    return request;
}

Checked<EdidChoice> DeviceRequests::CheckEdid(std::string_view modeText, std::span<const std::string> options)
{
    // A name is tried first and a number only when no name fits, so both spellings end as the same
    // mode number.
    std::optional<int> mode = EdidModeRules::ModeByName(modeText);
    if (!mode)
        mode = PlainNumber::Parse(modeText, 0, EdidModeRules::kModeCount - 1);
    if (!mode)
        return Refusal{"mode", "must be an EDID mode: 0 to 11 or its name, such as \"1080P\""};
    std::uint8_t bits = 0;
    for (std::size_t i = 0; i < options.size(); ++i) {
        // The field carries the option's position, so a fault in the second option is reported as
        // "options[1]".
        const std::string field = "options[" + std::to_string(i) + "]";
        const std::optional<std::uint8_t> option = EdidModeRules::OptionByName(options[i]);
        if (!option)
            return Refusal{field, "must be an EDID option: 3D, 2.0CH, 5.1CH, 7.1CH, 30Bit, 36Bit, 48Bit or HDR"};
        // Which options are allowed depends on the mode, which is why the mode is settled before
        // the loop.
        if ((EdidModeRules::AvailableOptions(*mode) & *option) == 0)
            return Refusal{field, "is " + std::string(EdidModeRules::OptionName(std::countr_zero(*option)))
                                      + ", which is not available with " + std::string(EdidModeRules::ModeName(*mode))};
        // Naming the same option twice sets the same bit again and changes nothing.
        bits |= *option;
    }
    // Checked after the loop, since only the complete set shows a clash: two different channel
    // options leave two bits under the mask and are refused. The cast is needed because
    // std::popcount takes unsigned types only.
    if (std::popcount(static_cast<unsigned>(bits & EdidModeRules::kChannelOptions)) > 1)
        return Refusal{"options", "may hold at most one of 7.1CH, 5.1CH and 2.0CH"};
    return EdidChoice{static_cast<std::uint8_t>(*mode), bits};
}

Checked<DeviceRequest> DeviceRequests::Edid(int input, std::string_view mode, std::span<const std::string> options)
{
    if (!InRange(input))
        return Refusal{"input", std::string(kInputRange)};
    // CheckEdid's refusal is passed on as it is, with its own field names, so a preset and a
    // direct request are refused in the same words.
    Checked<EdidChoice> choice = CheckEdid(mode, options);
    if (const Refusal* refusal = std::get_if<Refusal>(&choice))
        return *refusal;
    const EdidChoice edid = std::get<EdidChoice>(choice);
    std::array<std::optional<EdidChoice>, 8> wanted{};
    wanted[static_cast<std::size_t>(input - 1)] = edid;
    DeviceRequest request;
    request.commands = {CommandSet::SetEdid(input, edid.mode, edid.options)};
    request.readBack = ReadBack::Edid;
    request.sets.inputs = static_cast<std::uint8_t>(1u << (input - 1));
    request.mismatch = [wanted](const DeviceSnapshot& state) { return EdidMismatch(wanted, state); };
    return request;
}

Checked<DeviceRequest> DeviceRequests::Network(std::string_view ip, std::string_view mask, std::string_view gateway,
                                               bool dhcp)
{
    std::array<Ipv4Octets, 3> addresses{};
    const std::pair<std::string_view, std::string_view> fields[] = {{"ip", ip}, {"mask", mask}, {"gateway", gateway}};
    // Fields are parsed in the order ip, mask, gateway, and the first that fails is named. The
    // same order fixes the indices 0, 1 and 2 used below.
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const std::optional<Ipv4Octets> address = DottedQuad::Parse(fields[i].second);
        if (!address)
            return Refusal{std::string(fields[i].first), "must be an address a.b.c.d (each 0 to 255, no leading zeros)"};
        addresses[i] = *address;
    }
    DeviceRequest request;
    request.commands = {CommandSet::SetNetwork(addresses[0], addresses[1], addresses[2], dhcp)};
    request.readBack = ReadBack::Net;
    request.sets.net = true;
    // The return type is spelled out because the two returns, std::nullopt and a string, have
    // different types and none could be deduced.
    request.mismatch = [addresses, dhcp](const DeviceSnapshot& state) -> std::optional<std::string> {
        const NetInfoRecord& net = state.net;
        // All four values have to agree. Only a dhcp value of 1 counts as on; any other reads as
        // off, here and in the text.
        if (net.ip == addresses[0] && net.mask == addresses[1] && net.gw == addresses[2] && (net.dhcp == 1) == dhcp)
            return std::nullopt;
        return "ip " + DottedQuad::Text(net.ip) + " mask " + DottedQuad::Text(net.mask) + " gateway "
             + DottedQuad::Text(net.gw) + " dhcp " + (net.dhcp == 1 ? "on" : "off");
    };
    return request;
}

std::optional<Refusal> DeviceRequests::CheckName(std::string_view name)
{
    if (name.empty())
        return Refusal{"name", "must not be empty"};
    // The command is built only to learn whether the name can be encoded and fits; its bytes are
    // dropped, and Name() builds them again.
    const OperatorCommand command = CommandSet::WriteName(name);
    if (!command.Accepted())
        return Refusal{"name", RefusalText(command.refusal, CommandSet::kNameMaxBytes)};
    // Names come from scripts and the network, so from anywhere: what the
    // device would take as the end or the start of a command must not reach it
    // inside one. The device reads the GBK bytes, where a marker may form that
    // the text does not show.
    const std::string gbk = *GbkCodec::Encode(name);
    if (const CommandFieldCheck::Finding finding = CommandFieldCheck::Check(gbk)) {
        // The second byte of a GBK character can have an ASCII value. A character ending in 0x40,
        // the code of '@', followed by a typed T puts "@T" in the bytes though the text shows no
        // such pair, so the refusal explains where it came from.
        const bool hidden = name.find(finding.marker) == std::string_view::npos;
        return Refusal{"name", "must not hold " + CommandFieldCheck::Describe(finding)
                                   + (hidden ? " (it forms in the name's GBK bytes)" : "")};
    }
    return std::nullopt;
}

Checked<DeviceRequest> DeviceRequests::Name(std::string_view name)
{
    if (std::optional<Refusal> refusal = CheckName(name))
        return *refusal;
    // Kept in GBK because the snapshot's name is compared byte for byte in that encoding; it is
    // decoded only for the message.
    const std::string gbk = *GbkCodec::Encode(name);
    DeviceRequest request;
    request.commands = {CommandSet::WriteName(name).bytes};
    request.readBack = ReadBack::Name;
    request.sets.name = true;
    request.mismatch = [gbk](const DeviceSnapshot& state) -> std::optional<std::string> {
        if (state.name.View() == gbk)
            return std::nullopt;
        return "name '" + GbkCodec::Decode(state.name.View()) + "'";
    };
    return request;
}

Checked<DeviceRequest> DeviceRequests::Power(PowerState power)
{
    // Without this test the choice below would treat Unknown as off and build a power-off command.
    if (power == PowerState::Unknown)
        return Refusal{"power", "must be \"on\" or \"off\""};
    DeviceRequest request = Acknowledged(power == PowerState::On ? CommandSet::PowerOn() : CommandSet::PowerOff());
    // No status request tells the power, so the request itself carries the state to assume once
    // the device has confirmed it.
    request.power = power;
    return request;
}

DeviceRequest DeviceRequests::Defaults()
{
    // Everything goes back to the factory's, the name too: all of it is read back.
    return Acknowledged(CommandSet::DefaultSettings(),
                        ReadBack::Routing | ReadBack::Edid | ReadBack::Net | ReadBack::Name);
}

DeviceRequest DeviceRequests::Restart()
{
    return Acknowledged(CommandSet::Restart());
}

// Both commands and mismatch stay empty. Calling an empty std::function throws
// std::bad_function_call, so whoever handles the request has to test mismatch before using it.
DeviceRequest DeviceRequests::ReadAll()
{
    DeviceRequest request;
    request.readBack = ReadBack::Routing | ReadBack::Edid | ReadBack::Net | ReadBack::Name;
    return request;
}

Checked<DeviceRequest> DeviceRequests::FreeCommand(std::string_view text)
{
    if (text.empty())
        return Refusal{"command", "must not be empty"};
    const OperatorCommand built = CommandSet::FreeCommand(text);
    if (!built.Accepted())
        return Refusal{"command", RefusalText(built.refusal, CommandSet::kFreeCommandMaxBytes)};
    // The check runs on the encoded bytes, not on the typed text, so a marker formed by the
    // encoding is seen as well.
    if (std::optional<std::string> fault = CommandFault(built.bytes))
        return Refusal{"command", std::move(*fault)};
    DeviceRequest request;
    request.commands = {built.bytes};
    // What the command sets is not worked out, so sets stays empty and the request is not joined
    // with others.
    request.confirmation = Confirmation::Reply;
    return request;
}

std::optional<std::string> DeviceRequests::CommandFault(std::string_view bytes)
{
    // A status request has no end marker: only its four exact forms are whole.
    if (bytes.starts_with(protocol::kStatusStart)) {
        // The whole string has to match: one extra character after a valid status request, even a
        // space, makes it a fault.
        for (std::string_view status :
             {protocol::kStatusAll, protocol::kStatusNet, protocol::kStatusRouting, protocol::kStatusEdid})
            if (bytes == status)
                return std::nullopt;
        return "must be one whole command: a status request is \"#upper:80/00\", \"/100\", \"/200\" or \"/300\"";
    }
    // An "@" command: its start marker first, " !" last, and no marker in
    // between that would end it early or start another.
    if (!bytes.starts_with(protocol::kSetStart) && !bytes.starts_with(protocol::kReadStart))
        return "must be one whole command, starting with \"@T\", \"@R\" or \"#upper:\"";
    // The length test makes sure that the two-byte start and the end marker do not overlap, so the
    // subtraction below cannot go under zero.
    if (!bytes.ends_with(protocol::kCommandEnd) || bytes.size() < 2 + protocol::kCommandEnd.size())
        return "must be one whole command: an \"@\" command ends in \" !\"";
    // For "@T 11 02 !", ten bytes long, this is the six bytes " 11 02". Start and end are cut off
    // because the check would otherwise find the command's own markers.
    const std::string_view inner = bytes.substr(2, bytes.size() - 2 - protocol::kCommandEnd.size());
    if (const CommandFieldCheck::Finding finding = CommandFieldCheck::Check(inner))
        return "must be one whole command; it holds " + CommandFieldCheck::Describe(finding);
    return std::nullopt;
}

// The routing and EDID values are taken as given, with no Refusal to return, so the caller checks
// them beforehand. They serve the read-back and the comparison; the commands come from the plan
// alone.
DeviceRequest DeviceRequests::Scene(const std::array<std::optional<int>, 8>& routing,
                                    const std::array<std::optional<EdidChoice>, 8>& edid,
                                    std::function<std::vector<std::string>(const DeviceSnapshot&)> plan)
{
    const bool hasEdid = std::ranges::any_of(edid, [](const auto& entry) { return entry.has_value(); });
    DeviceRequest request;
    request.plan = std::move(plan);
    // EDID is read back only when the scene wants some; without it the comparison would run on
    // values read before the commands went out.
    request.readBack = hasEdid ? ReadBack::Routing | ReadBack::Edid : ReadBack::Routing;
    // The plan may switch every output and mend the rest from the state it
    // finds, so it sets every output's routing, wanted or not.
    if (std::ranges::any_of(routing, [](const auto& entry) { return entry.has_value(); }))
        request.sets.outputs = 0xFF;
    for (std::size_t in = 0; in < edid.size(); ++in)
        if (edid[in])
            request.sets.inputs |= static_cast<std::uint8_t>(1u << in);
    request.mismatch = [routing, edid](const DeviceSnapshot& state) {
        // Routing is compared first, so an EDID difference is reported only when every wanted
        // route is in place.
        if (auto shown = RoutingMismatch(routing, state))
            return shown;
        return EdidMismatch(edid, state);
    };
    return request;
}
