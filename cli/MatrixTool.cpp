#include "MatrixTool.h"

#include "SerialPortMap.h"
#include "StatusReport.h"
#include "ToolHelp.h"

#include <ostream>

namespace {

constexpr std::size_t kPortNameMaxBytes = 256;

std::string Dotted(const Ipv4Octets& octets)
{
    return std::to_string(octets[0]) + '.' + std::to_string(octets[1]) + '.' + std::to_string(octets[2]) + '.'
         + std::to_string(octets[3]);
}

std::string Seconds(std::chrono::milliseconds time)
{
    const auto ms = time.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        while (fraction.back() == '0')
            fraction.pop_back();
        text += "." + fraction;
    }
    return text + " s";
}

// What the device shows where the request set something, and whether it matches.
struct Comparison {
    bool matches;
    std::string shown;
};

Comparison Compare(const ToolRequest& request, const DeviceSnapshot& snapshot)
{
    switch (request.command) {
    case ToolCommand::Route: {
        for (int out = 1; out <= 8; ++out) {
            if (request.output != 0 && out != request.output)
                continue;
            const int input = (snapshot.routing[static_cast<std::size_t>(out - 1)] & protocol::kRoutingInputMask) + 1;
            if (input != request.input)
                return {false, "output " + std::to_string(out) + " <- input " + std::to_string(input)};
        }
        return {true, {}};
    }
    case ToolCommand::Edid: {
        const EdidEntry shown = snapshot.edid[static_cast<std::size_t>(request.input - 1)];
        const EdidEntry wanted{static_cast<std::uint8_t>(request.edidMode), request.edidOptions};
        return {shown == wanted, "input " + std::to_string(request.input) + " mode " + std::to_string(shown.mode)
                                     + " options " + CommandSet::HexByte(shown.options)};
    }
    case ToolCommand::Net: {
        const NetInfoRecord& net = snapshot.net;
        const bool matches = net.ip == request.ip && net.mask == request.mask && net.gw == request.gateway
                          && (net.dhcp == 1) == request.dhcp;
        return {matches, "ip " + Dotted(net.ip) + " mask " + Dotted(net.mask) + " gw " + Dotted(net.gw) + " dhcp "
                             + (net.dhcp == 1 ? "on" : "off")};
    }
    case ToolCommand::Name:
        return {snapshot.name.View() == request.nameGbk, "name '" + StatusReport::Name(snapshot.name) + "'"};
    default:
        return {true, {}};
    }
}

}  // namespace

MatrixTool::MatrixTool(SerialPortMap& portMap, std::ostream& out, std::ostream& err)
    : portMap_(portMap), out_(out), err_(err)
{
}

ExitStatus MatrixTool::Run(const std::vector<std::string_view>& args, const ToolEnvironment& environment)
{
    const ParsedArguments parsed = ToolArguments::Parse(args, environment);
    if (!parsed.request) {
        err_ << "hdmi-matrix: " << parsed.error << "\nTry 'hdmi-matrix --help'.\n";
        return ExitStatus::Usage;
    }
    const ToolRequest& request = *parsed.request;
    if (request.command == ToolCommand::Help) {
        out_ << ToolHelp::Text(request.helpTopic);
        return ExitStatus::Ok;
    }
    if (request.command == ToolCommand::Version) {
        out_ << ToolHelp::Version();
        return ExitStatus::Ok;
    }
    if (request.command == ToolCommand::Ports) {
        const auto ports = ListPorts();
        if (!ports)
            return Fail(ExitStatus::Failed, "cannot read the list of serial ports");
        for (const std::string& port : *ports)
            out_ << port << '\n';
        return ExitStatus::Ok;
    }

    ExitStatus failure = ExitStatus::Ok;
    const std::optional<std::string> port = ChoosePort(request, failure);
    if (!port)
        return failure;
    ToolLink link;
    std::string reason;
    if (!link.Open(*port, request.baud, reason))
        return Fail(ExitStatus::PortUnavailable, "cannot open port " + *port + ": " + reason);
    return Execute(request, link, *port);
}

std::optional<std::vector<std::string>> MatrixTool::ListPorts()
{
    // Read the way the panel's port list reads it, so both show the same ports.
    if (!portMap_.Open())
        return std::nullopt;
    std::vector<std::string> ports;
    std::size_t count = 0;
    std::size_t longestName = 0;
    bool complete = portMap_.QueryInfo(count, longestName);
    for (std::size_t index = 0; complete && index < count; ++index) {
        std::string name;
        const auto result = portMap_.EntryName(index, longestName + 1, name);
        if (result == SerialPortMap::EntryResult::NoMoreItems)
            break;
        std::string port;
        complete = result == SerialPortMap::EntryResult::Ok && portMap_.EntryValue(index, kPortNameMaxBytes, port);
        if (complete)
            ports.push_back(port);
    }
    portMap_.Close();
    if (!complete)
        return std::nullopt;
    return ports;
}

std::optional<std::string> MatrixTool::ChoosePort(const ToolRequest& request, ExitStatus& failure)
{
    if (request.port)
        return request.port;
    const auto ports = ListPorts();
    if (!ports) {
        failure = Fail(ExitStatus::Failed, "cannot read the list of serial ports; name one with --port");
        return std::nullopt;
    }
    if (ports->size() == 1)
        return ports->front();
    if (ports->empty()) {
        failure = Fail(ExitStatus::PortUnavailable,
                       "no serial port found; connect the matrix or name a port with --port");
        return std::nullopt;
    }
    // Guessing among several could switch the wrong device: the caller must say.
    std::string message = "several serial ports found; choose one with --port:";
    for (const std::string& port : *ports)
        message += "\n  " + port;
    failure = Fail(ExitStatus::Usage, message);
    return std::nullopt;
}

ExitStatus MatrixTool::Execute(const ToolRequest& request, ToolLink& link, const std::string& port)
{
    if (request.command == ToolCommand::Status) {
        if (const ExitStatus status = Ask(request, link, port, protocol::kStatusAll, ToolLink::Reply::Everything);
            status != ExitStatus::Ok)
            return status;
        if (const ExitStatus status = Ask(request, link, port, protocol::kReadName, ToolLink::Reply::Name);
            status != ExitStatus::Ok)
            return status;
        out_ << (request.json ? StatusReport::Json(link.Snapshot()) : StatusReport::Text(link.Snapshot()));
        return ExitStatus::Ok;
    }
    if (request.command == ToolCommand::Name && request.bytes.empty()) {
        const ExitStatus status = Ask(request, link, port, protocol::kReadName, ToolLink::Reply::Name);
        if (status == ExitStatus::Ok)
            out_ << StatusReport::Name(link.Snapshot().name) << '\n';
        return status;
    }
    if (!link.Send(request.bytes)) {
        if (link.PortGone())
            return PortGone(port);
        return Fail(ExitStatus::Failed, "the command could not be written to " + port);
    }
    return request.verify ? Verify(request, link, port) : ExitStatus::Ok;
}

ExitStatus MatrixTool::Ask(const ToolRequest& request, ToolLink& link, const std::string& port,
                           std::string_view command, ToolLink::Reply reply)
{
    switch (link.Ask(command, reply, request.timeout)) {
    case ToolLink::Outcome::Decoded:
        return ExitStatus::Ok;
    case ToolLink::Outcome::WriteFailed:
        return Fail(ExitStatus::Failed, "the request could not be written to " + port);
    case ToolLink::Outcome::PortGone:
        return PortGone(port);
    case ToolLink::Outcome::Silent:
        break;
    }
    return Fail(ExitStatus::DeviceSilent, "no complete reply from " + port + " within " + Seconds(request.timeout)
                                              + " (is the matrix on, at " + std::to_string(request.baud) + " baud?)");
}

ExitStatus MatrixTool::Verify(const ToolRequest& request, ToolLink& link, const std::string& port)
{
    const auto [command, reply] = [&]() -> std::pair<std::string_view, ToolLink::Reply> {
        switch (request.command) {
        case ToolCommand::Route:
            return {protocol::kStatusRouting, ToolLink::Reply::Routing};
        case ToolCommand::Edid:
            return {protocol::kStatusEdid, ToolLink::Reply::Edid};
        case ToolCommand::Net:
            return {protocol::kStatusNet, ToolLink::Reply::Net};
        default:
            return {protocol::kReadName, ToolLink::Reply::Name};
        }
    }();
    if (const ExitStatus status = Ask(request, link, port, command, reply); status != ExitStatus::Ok)
        return status;
    const Comparison comparison = Compare(request, link.Snapshot());
    if (!comparison.matches)
        return Fail(ExitStatus::VerifyMismatch, "verify failed: the device shows " + comparison.shown);
    return ExitStatus::Ok;
}

ExitStatus MatrixTool::PortGone(const std::string& port)
{
    return Fail(ExitStatus::PortGone, "the port " + port + " went away (was its adapter unplugged?)");
}

ExitStatus MatrixTool::Fail(ExitStatus status, const std::string& message)
{
    err_ << "hdmi-matrix: " << message << '\n';
    return status;
}
