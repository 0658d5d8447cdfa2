#include "MatrixTool.h"

#include "DottedQuad.h"
#include "SerialPortList.h"
#include "StatusReport.h"
#include "ToolHelp.h"

#include <cerrno>
#include <cstring>
#include <ostream>

namespace {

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
        return {matches, "ip " + DottedQuad::Text(net.ip) + " mask " + DottedQuad::Text(net.mask) + " gw "
                             + DottedQuad::Text(net.gw) + " dhcp " + (net.dhcp == 1 ? "on" : "off")};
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
    DeviceLink link;
    DeviceLink::OpenFailure openFailure;
    if (!link.Open(*port, request.baud, openFailure)) {
        const std::string reason = openFailure.opened
                                     ? "it cannot be set up (" + std::string(std::strerror(openFailure.error)) + ")"
                                     : OpenFailureText(openFailure.error);
        return Fail(ExitStatus::PortUnavailable, "cannot open port " + *port + ": " + reason);
    }
    return Execute(request, link, *port);
}

std::string MatrixTool::OpenFailureText(int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "there is no such port ('hdmi-matrix ports' lists them)";
    case EACCES:
    case EPERM:
        return "permission denied; add your user to the dialout group "
               "(sudo usermod -aG dialout \"$USER\") and log in again";
    case EBUSY:
    case EWOULDBLOCK:
        return "it is in use by another program";
    case ENOTTY:
        return "it is not a serial port";
    default:
        return std::strerror(error);
    }
}

std::optional<std::vector<std::string>> MatrixTool::ListPorts()
{
    // Read the way the panel's port list reads it, so both show the same ports.
    SerialPortList::Result list = SerialPortList::Read(portMap_);
    if (!list.Complete())
        return std::nullopt;
    return std::move(list.ports);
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

ExitStatus MatrixTool::Execute(const ToolRequest& request, DeviceLink& link, const std::string& port)
{
    if (request.command == ToolCommand::Status) {
        if (const ExitStatus status = Refresh(request, link, port, std::nullopt); status != ExitStatus::Ok)
            return status;
        if (const ExitStatus status = Refresh(request, link, port, DataKind::Name); status != ExitStatus::Ok)
            return status;
        out_ << (request.json ? StatusReport::Json(link.Snapshot()) : StatusReport::Text(link.Snapshot()));
        return ExitStatus::Ok;
    }
    if (request.command == ToolCommand::Name && request.bytes.empty()) {
        const ExitStatus status = Refresh(request, link, port, DataKind::Name);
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

ExitStatus MatrixTool::Refresh(const ToolRequest& request, DeviceLink& link, const std::string& port,
                               std::optional<DataKind> kind)
{
    switch (kind ? link.Refresh(*kind, request.timeout) : link.RefreshWholeState(request.timeout)) {
    case DeviceLink::Outcome::Decoded:
        return ExitStatus::Ok;
    case DeviceLink::Outcome::WriteFailed:
        return Fail(ExitStatus::Failed, "the request could not be written to " + port);
    case DeviceLink::Outcome::PortGone:
        return PortGone(port);
    case DeviceLink::Outcome::Silent:
    case DeviceLink::Outcome::Stopped:
        break;
    }
    return Fail(ExitStatus::DeviceSilent, "no complete reply from " + port + " within " + Seconds(request.timeout)
                                              + " (is the matrix on, at " + std::to_string(request.baud) + " baud?)");
}

ExitStatus MatrixTool::Verify(const ToolRequest& request, DeviceLink& link, const std::string& port)
{
    // The kind of data each set command changes is the one read back.
    const DataKind kind = [&] {
        switch (request.command) {
        case ToolCommand::Route:
            return DataKind::Routing;
        case ToolCommand::Edid:
            return DataKind::Edid;
        case ToolCommand::Net:
            return DataKind::Net;
        default:
            return DataKind::Name;
        }
    }();
    if (const ExitStatus status = Refresh(request, link, port, kind); status != ExitStatus::Ok)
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
