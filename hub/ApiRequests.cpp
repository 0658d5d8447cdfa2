/*
 * Turns JSON bodies and stored presets into requests for the device. The readers check a body
 * field by field and return the first fault as a FieldError, so a refused body never yields a job.
 * An accepted one becomes a SetRequest: a job that gives the commands and the parts to read back,
 * and, where there is something to compare, a mismatch function that holds the wanted values
 * against the snapshot read afterwards. Both run after the reader has returned, so they capture
 * copies, not references into the body.
 */
#include "ApiRequests.h"

#include "CommandFieldCheck.h"
#include "CommandSet.h"
#include "GbkCodec.h"
#include "PresetPlanner.h"
#include "StatusReport.h"

namespace {

using json = nlohmann::json;

template <typename T>
const FieldError* Fault(const Read<T>& read)
{
    // The pointer aims into the caller's Read and is null when that holds a value. The Read must
    // therefore be a named variable that outlives the pointer's use.
    return std::get_if<FieldError>(&read);
}

int InputOf(std::uint8_t routingByte)
{
    // The wire counts inputs from 0 and the API from 1: masked bits of 0 are input 1, and 7 are
    // input 8. Bits outside the mask play no part in the comparison.
    return (routingByte & protocol::kRoutingInputMask) + 1;
}

std::string Dotted(const Ipv4Octets& octets)
{
    return std::to_string(octets[0]) + '.' + std::to_string(octets[1]) + '.' + std::to_string(octets[2]) + '.'
         + std::to_string(octets[3]);
}

// A job of fixed commands.
LinkJob Fixed(std::vector<std::string> commands, ReadBack readBack)
{
    // The commands are settled now, so the snapshot handed to the job is ignored; Recall is the
    // one that needs it. The lambda returns a copy, which leaves its own list whole if it is
    // called again.
    return {[commands = std::move(commands)](const DeviceSnapshot&) { return commands; }, readBack};
}

// Callers index the const body with operator[] afterwards, which is undefined for a missing key in
// nlohmann::json. Passing this check is what makes body["input"] and the like valid.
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

// Outputs without a wanted input are skipped, so a request answers only for what it set. The first
// difference is reported: with wanted[2] = 5 and a byte that decodes to 4, the text is "output 3
// shows input 4".
std::optional<std::string> RoutingMismatch(const std::array<std::optional<int>, 8>& wanted, const DeviceSnapshot& s)
{
    for (std::size_t out = 0; out < 8; ++out)
        if (wanted[out] && InputOf(s.routing[out]) != *wanted[out])
            return "output " + std::to_string(out + 1) + " shows input " + std::to_string(InputOf(s.routing[out]));
    return std::nullopt;
}

// Works as RoutingMismatch does, but per input: an empty entry means that input was not part of
// the request. The text gives the mode and options the device holds, not the wanted ones.
std::optional<std::string> EdidMismatch(const std::array<std::optional<EdidEntry>, 8>& wanted, const DeviceSnapshot& s)
{
    for (std::size_t in = 0; in < 8; ++in)
        if (wanted[in] && !(s.edid[in] == *wanted[in]))
            return "input " + std::to_string(in + 1) + " has EDID mode " + std::to_string(s.edid[in].mode)
                 + " options " + CommandSet::HexByte(s.edid[in].options);
    return std::nullopt;
}

}  // namespace

Read<SetRequest> ApiRequests::Route(const json& body)
{
    if (auto fault = Require(body, {"output", "input"}))
        return *fault;
    const auto input = FieldReader::Integer(body["input"], "input", 1, 8);
    if (const FieldError* fault = Fault(input))
        return *fault;
    const int in = std::get<int>(input);
    std::array<std::optional<int>, 8> wanted{};
    std::string command;
    // Comparing JSON of another type with a string is simply false, so a number falls through to
    // the integer check.
    if (body["output"] == "all") {
        wanted.fill(in);
        command = CommandSet::RouteAll(in);
    } else {
        const auto output = FieldReader::Integer(body["output"], "output", 1, 8);
        // The integer reader's own words would not mention "all", so its fault is replaced by one
        // that names both accepted forms.
        if (Fault(output))
            return FieldError{"output", "must be a whole number from 1 to 8, or \"all\""};
        const int out = std::get<int>(output);
        // Outputs are 1 to 8 outside and 0 to 7 in the array: output 3 fills wanted[2], and the
        // other seven stay empty and unchecked.
        wanted[static_cast<std::size_t>(out - 1)] = in;
        command = CommandSet::RouteOutput(out, in);
    }
    return SetRequest{Fixed({command}, ReadBack::Routing),
                      [wanted](const DeviceSnapshot& s) { return RoutingMismatch(wanted, s); }};
}

Read<SetRequest> ApiRequests::Edid(const json& body)
{
    if (auto fault = FieldReader::IsObject(body, "body"))
        return *fault;
    // Require is not used here, because FieldReader::Edid reads its members from this same body.
    // The test for the key has to come before body["input"] is read.
    if (!body.contains("input"))
        return FieldError{"input", "is missing"};
    const auto input = FieldReader::Integer(body["input"], "input", 1, 8);
    if (const FieldError* fault = Fault(input))
        return *fault;
    const auto entry = FieldReader::Edid(body, "", true);
    if (const FieldError* fault = Fault(entry))
        return *fault;
    const int in = std::get<int>(input);
    const EdidEntry edid = std::get<EdidEntry>(entry);
    std::array<std::optional<EdidEntry>, 8> wanted{};
    wanted[static_cast<std::size_t>(in - 1)] = edid;
    return SetRequest{Fixed({CommandSet::SetEdid(in, edid.mode, edid.options)}, ReadBack::Edid),
                      [wanted](const DeviceSnapshot& s) { return EdidMismatch(wanted, s); }};
}

Read<SetRequest> ApiRequests::Net(const json& body)
{
    if (auto fault = Require(body, {"ip", "mask", "gateway", "dhcp"}))
        return *fault;
    std::array<Ipv4Octets, 3> addresses{};
    const char* names[] = {"ip", "mask", "gateway"};
    // The index ties each name to its slot: 0 is ip, 1 is mask, 2 is gateway. SetNetwork and the
    // comparison below rely on that order.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto address = FieldReader::Address(body[names[i]], names[i]);
        if (const FieldError* fault = Fault(address))
            return *fault;
        addresses[i] = std::get<Ipv4Octets>(address);
    }
    const auto dhcp = FieldReader::Boolean(body["dhcp"], "dhcp");
    if (const FieldError* fault = Fault(dhcp))
        return *fault;
    const bool on = std::get<bool>(dhcp);
    const std::string command = CommandSet::SetNetwork(addresses[0], addresses[1], addresses[2], on);
    return SetRequest{Fixed({command}, ReadBack::Net), [addresses, on](const DeviceSnapshot& s) -> std::optional<std::string> {
                          const NetInfoRecord& net = s.net;
                          // All four values must match, and a DHCP byte counts as on only when it
                          // is exactly 1. On a difference the whole record is described, so the
                          // text need not single out the field.
                          if (net.ip == addresses[0] && net.mask == addresses[1] && net.gw == addresses[2]
                              && (net.dhcp == 1) == on)
                              return std::nullopt;
                          return "ip " + Dotted(net.ip) + " mask " + Dotted(net.mask) + " gateway " + Dotted(net.gw)
                               + " dhcp " + (net.dhcp == 1 ? "on" : "off");
                      }};
}

std::optional<std::string> ApiRequests::NameFault(std::string_view name)
{
    if (name.empty())
        return "must not be empty";
    // The command is built here only for its refusal. NotEncodable has to be ruled out before
    // Encode's result is dereferenced below.
    const OperatorCommand command = CommandSet::WriteName(name);
    if (command.refusal == TextRefusal::NotEncodable)
        return "has a character that GBK cannot encode";
    if (command.refusal == TextRefusal::TooLong)
        return "is too long (up to " + std::to_string(CommandSet::kNameMaxBytes) + " bytes in GBK)";
    // The device reads the GBK bytes: a marker may form there that the text does not show.
    const std::string gbk = *GbkCodec::Encode(name);
    if (const CommandFieldCheck::Finding finding = CommandFieldCheck::Check(gbk)) {
        // A two-byte GBK character can end in an ASCII value such as 0x40, "@", so with a "T"
        // after it the bytes hold "@T" though the text does not. If the marker is not in the UTF-8
        // name, the message says where it came from.
        const bool hidden = name.find(finding.marker) == std::string_view::npos;
        return "must not hold " + CommandFieldCheck::Describe(finding)
             + (hidden ? " (it forms in the name's GBK bytes)" : "");
    }
    return std::nullopt;
}

Read<SetRequest> ApiRequests::Name(const json& body)
{
    if (auto fault = Require(body, {"name"}))
        return *fault;
    const auto text = FieldReader::Text(body["name"], "name");
    if (const FieldError* fault = Fault(text))
        return *fault;
    const std::string& name = std::get<std::string>(text);
    if (auto fault = NameFault(name))
        return FieldError{"name", *fault};
    // NameFault has already shown that the name encodes, so the dereference holds. The device's
    // name is compared as GBK bytes, the form in which it was sent.
    const std::string gbk = *GbkCodec::Encode(name);
    return SetRequest{Fixed({CommandSet::WriteName(name).bytes}, ReadBack::Name),
                      [gbk](const DeviceSnapshot& s) -> std::optional<std::string> {
                          if (s.name.View() == gbk)
                              return std::nullopt;
                          return "name '" + StatusReport::Name(s.name) + "'";
                      }};
}

Read<SetRequest> ApiRequests::Power(const json& body)
{
    if (auto fault = Require(body, {"power"}))
        return *fault;
    const json& power = body["power"];
    // A value that is not a string is unequal to both words and is refused here too.
    if (power != "on" && power != "off")
        return FieldError{"power", "must be \"on\" or \"off\""};
    const std::string command = power == "on" ? CommandSet::PowerOn() : CommandSet::PowerOff();
    // Nothing is read back, so mismatch is an empty std::function. Calling one throws, so whoever
    // uses the request must test it first.
    return SetRequest{Fixed({command}, ReadBack::None), nullptr};
}

Read<SetRequest> ApiRequests::Defaults(const json& body)
{
    if (auto fault = FieldReader::IsObject(body, "body"))
        return *fault;
    // The empty list permits no members: the body must be exactly {}.
    if (auto fault = FieldReader::OnlyMembers(body, "", {}))
        return *fault;
    // Everything changes back to the factory's, the name too.
    return SetRequest{Fixed({CommandSet::DefaultSettings()},
                            ReadBack::Routing | ReadBack::Edid | ReadBack::Net | ReadBack::Name),
                      nullptr};
}

Read<SetRequest> ApiRequests::Send(const json& body)
{
    if (auto fault = Require(body, {"command"}))
        return *fault;
    const auto text = FieldReader::Text(body["command"], "command");
    if (const FieldError* fault = Fault(text))
        return *fault;
    const std::string& command = std::get<std::string>(text);
    const OperatorCommand built = CommandSet::FreeCommand(command);
    if (command.empty())
        return FieldError{"command", "must not be empty"};
    if (built.refusal == TextRefusal::NotEncodable)
        return FieldError{"command", "has a character that GBK cannot encode"};
    if (built.refusal == TextRefusal::TooLong)
        return FieldError{"command", "is too long (up to " + std::to_string(CommandSet::kFreeCommandMaxBytes)
                                         + " bytes in GBK)"};
    // The check runs on the encoded bytes, not the text, since those are what goes on the line.
    // The refusals above come first, so the bytes are looked at only when the command could be
    // built.
    if (auto fault = CommandFault(built.bytes))
        return FieldError{"command", *fault};
    return SetRequest{Fixed({built.bytes}, ReadBack::None), nullptr};
}

std::optional<std::string> ApiRequests::CommandFault(std::string_view bytes)
{
    // A status request has no end marker: only its four exact forms are whole.
    if (bytes.starts_with(protocol::kStatusStart)) {
        // Equality, not a prefix test: a status request with anything after it is refused, as a
        // second command could otherwise ride along.
        for (std::string_view status : {protocol::kStatusAll, protocol::kStatusNet, protocol::kStatusRouting,
                                        protocol::kStatusEdid})
            if (bytes == status)
                return std::nullopt;
        return "must be one whole command: a status request is \"#upper:80/00\", \"/100\", \"/200\" or \"/300\"";
    }
    // An "@" command: its start marker first, " !" last, and no marker in
    // between that would end it early or start another.
    if (!bytes.starts_with(protocol::kSetStart) && !bytes.starts_with(protocol::kReadStart))
        return "must be one whole command, starting with \"@T\", \"@R\" or \"#upper:\"";
    // The length test keeps the subtraction below from wrapping when start and end marker would
    // overlap or leave no room for each other.
    if (!bytes.ends_with(protocol::kCommandEnd) || bytes.size() < 2 + protocol::kCommandEnd.size())
        return "must be one whole command: an \"@\" command ends in \" !\"";
    // Both start markers are two characters long. For "@Tabc !" that leaves 7 - 2 - 2 = 3 bytes,
    // "abc", to be searched for markers.
    const std::string_view inner = bytes.substr(2, bytes.size() - 2 - protocol::kCommandEnd.size());
    if (const CommandFieldCheck::Finding finding = CommandFieldCheck::Check(inner))
        return "must be one whole command; it holds " + CommandFieldCheck::Describe(finding);
    return std::nullopt;
}

Read<SetRequest> ApiRequests::Recall(const Preset& preset)
{
    // The commands are planned when the job is called, from the snapshot it is given then, not
    // from the state at the time of the request. The preset is captured by value, so a later
    // change to the stored one does not reach this job.
    LinkJob job{[preset](const DeviceSnapshot& state) { return PresetPlanner::Commands(preset, state); },
                preset.HasEdid() ? ReadBack::Routing | ReadBack::Edid : ReadBack::Routing};
    return SetRequest{std::move(job), [preset](const DeviceSnapshot& s) {
                          // Routing is compared first, and EDID only when routing agrees, so one
                          // difference is reported at a time.
                          if (auto routing = RoutingMismatch(preset.routing, s))
                              return routing;
                          return EdidMismatch(preset.edid, s);
                      }};
}
