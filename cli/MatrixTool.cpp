#include "MatrixTool.h"

#include "RequestRunner.h"
#include "SerialPortList.h"
#include "StatusReport.h"
#include "ToolHelp.h"

#include <cerrno>
#include <cstring>
#include <ostream>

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
    if (!link.Open(*port, request.baud, openFailure))
        return Fail(ExitStatus::PortUnavailable,
                    "cannot open port " + *port + ": " + DeviceLink::OpenFailureText(openFailure));
    return Execute(request, link, *port);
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
    if (request.command == ToolCommand::Name && request.device.commands.empty()) {
        const ExitStatus status = Refresh(request, link, port, DataKind::Name);
        if (status == ExitStatus::Ok)
            out_ << StatusReport::Name(link.Snapshot().name) << '\n';
        return status;
    }
    const RequestResult result = RequestRunner::Run(link, request.device, request.timeout, request.confirm);
    switch (result.outcome) {
    case RequestOutcome::Done:
        return ExitStatus::Ok;
    case RequestOutcome::Refused:
        return Fail(ExitStatus::Refused, result.message);
    case RequestOutcome::NoAnswer:
        return Silent(request, port);
    case RequestOutcome::Offline:
        break;
    }
    if (result.line == DeviceLink::Outcome::PortGone)
        return PortGone(port);
    return Fail(ExitStatus::Failed, "the command could not be written to " + port);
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
    return Silent(request, port);
}

ExitStatus MatrixTool::Silent(const ToolRequest& request, const std::string& port)
{
    return Fail(ExitStatus::DeviceSilent, "no complete reply from " + port + " within "
                                              + RequestRunner::Seconds(request.timeout) + " (is the matrix on, at "
                                              + std::to_string(request.baud) + " baud?)");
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
