/*
 * Carries one command from the words of the command line to an exit status. Run answers help,
 * version and the port list itself, then sends the other commands either through the hub or to a
 * serial port that it chooses and opens. Execute and ThroughHub are the two counterparts: both
 * print results on out_ and map their failures to the same set of exit statuses. Once the
 * arguments are parsed, failures end in Fail, which writes the message to err_ and hands the
 * status back to be returned.
 */
#include "MatrixTool.h"

#include "HubReplies.h"
#include "RequestRunner.h"
#include "SerialPortList.h"
#include "StatusReport.h"
#include "ToolHelp.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <ostream>

// The tool keeps references, so the port map and both streams must outlive it.
MatrixTool::MatrixTool(SerialPortMap& portMap, std::ostream& out, std::ostream& err)
    : portMap_(portMap), out_(out), err_(err)
{
}

ExitStatus MatrixTool::Run(const std::vector<std::string_view>& args, const ToolEnvironment& environment)
{
    const ParsedArguments parsed = ToolArguments::Parse(args, environment);
    if (!parsed.request) {
        // Written here rather than through Fail because bad usage gets a second line that points
        // to --help.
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
    // Handled before the hub is looked at: a hub named in the environment sets request.hub for
    // this command too, yet the list is of this machine's ports.
    if (request.command == ToolCommand::Ports) {
        const auto ports = ListPorts();
        if (!ports)
            return Fail(ExitStatus::Failed, "cannot read the list of serial ports");
        for (const std::string& port : *ports)
            out_ << port << '\n';
        return ExitStatus::Ok;
    }

    if (request.hub)
        return ThroughHub(request, environment);
    // Set by ChoosePort when it returns no port, and not read otherwise.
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
    // An incomplete list counts as unreadable. Otherwise ChoosePort could take the one port it
    // sees as the sole one while another is missing from the list.
    if (!list.Complete())
        return std::nullopt;
    // A member of a local object is not moved on return by itself, so without std::move the names
    // would be copied.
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
    // Several ports are a matter of usage, since naming one solves it; finding none is
    // PortUnavailable.
    failure = Fail(ExitStatus::Usage, message);
    return std::nullopt;
}

ExitStatus MatrixTool::Execute(const ToolRequest& request, DeviceLink& link, const std::string& port)
{
    if (request.command == ToolCommand::Status) {
        // An empty kind asks for the whole state, and the name is then asked for separately. Each
        // request gets the full timeout, not what the first one left over. Printing waits for
        // both, so a failure leaves no partial report on the output.
        if (const ExitStatus status = Refresh(request, link, port, std::nullopt); status != ExitStatus::Ok)
            return status;
        if (const ExitStatus status = Refresh(request, link, port, DataKind::Name); status != ExitStatus::Ok)
            return status;
        out_ << (request.json ? StatusReport::Json(link.Snapshot()) : StatusReport::Text(link.Snapshot()));
        return ExitStatus::Ok;
    }
    // The parser leaves the command list empty when name is given without a text, which means read
    // the name instead of setting it.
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
        // Offline covers more than one cause; result.line tells below whether the port went away
        // or the write failed.
        break;
    }
    if (result.line == DeviceLink::Outcome::PortGone)
        return PortGone(port);
    return Fail(ExitStatus::Failed, "the command could not be written to " + port);
}

namespace {

// The token the hub keeps for this user; nothing when there is no readable one.
std::optional<std::string> ReadToken(const std::string& path)
{
    // O_NOFOLLOW refuses a symbolic link as the file itself, O_NONBLOCK keeps the open from
    // waiting if the path is a pipe without a writer, and O_CLOEXEC keeps the descriptor out of
    // programs started later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    char buffer[256];
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    // Covers both an empty file (0) and a failed read (-1).
    if (count <= 0)
        return std::nullopt;
    std::string token(buffer, static_cast<std::size_t>(count));
    // Keeps the first line: "abc\n" gives "abc", and a text without a line end stays whole. This
    // must come before the check, which takes visible characters only and would refuse the line
    // end.
    token = token.substr(0, token.find_first_of("\r\n"));
    if (!HubClient::IsValidToken(token))
        return std::nullopt;
    return token;
}

}  // namespace

ExitStatus MatrixTool::ThroughHub(const ToolRequest& request, const ToolEnvironment& environment)
{
    // Dereferenced without a test because the argument parser sets request.hub only after ParseUrl
    // has accepted the same text, and Run comes here only when it is set.
    const HubUrl url = *HubClient::ParseUrl(*request.hub);
    const std::string hub = "the hub at " + url.Text();
    std::optional<std::string> token = environment.token;
    // A malformed token in the environment is an error, and the message names the variable but not
    // its value. A token file that is missing or does not read leaves the token empty instead, and
    // the request goes out without one. The environment wins over the file.
    if (token && !HubClient::IsValidToken(*token))
        return Fail(ExitStatus::Usage,
                    std::string(ToolArguments::kTokenVariable) + " holds no token (it takes visible characters only)");
    if (!token && environment.tokenFile)
        token = ReadToken(*environment.tokenFile);
    const HubClient client(url, std::move(token));
    // With --timeout 2 the exchange may take 12 seconds.
    const auto limit = request.timeout + kHubGrace;

    // The parser fills apiPath for commands that change something, so an empty one here means
    // status or name without a text.
    if (request.apiPath.empty()) {
        // Status and the name: the state as the hub holds it, kept up to date
        // from the device's reports and asked for again after a quiet while.
        const HubAnswer answer = client.Exchange("GET", "/api/state", {}, limit);
        if (answer.kind != HubAnswer::Kind::Answered || answer.status != 200)
            return HubFailure(hub, answer);
        const std::optional<HubStateReply> state = HubReplies::State(answer.body);
        if (!state)
            return Fail(ExitStatus::Failed, hub + " sent a state that does not read");
        // Without known the snapshot still holds its defaults, so it must not be printed, even
        // when the line is up.
        if (!state->connected || !state->known)
            return Fail(ExitStatus::PortUnavailable, hub + " has no line to the matrix"
                                                         + (state->lastError.empty() ? "" : ": " + state->lastError));
        if (request.command == ToolCommand::Name)
            out_ << StatusReport::Name(state->snapshot.name) << '\n';
        else
            out_ << (request.json ? StatusReport::Json(state->snapshot, state->power)
                                  : StatusReport::Text(state->snapshot, state->power));
        return ExitStatus::Ok;
    }
    // Reading back is the hub's default, so the query is added only to turn it off: route with
    // --no-verify posts to /api/route?verify=0.
    const HubAnswer answer = client.Exchange(
        "POST", "/api/" + request.apiPath + (request.confirm ? "" : "?verify=0"), request.apiBody, limit);
    if (answer.kind == HubAnswer::Kind::Answered && answer.status == 200)
        return ExitStatus::Ok;
    return HubFailure(hub, answer);
}

ExitStatus MatrixTool::HubFailure(const std::string& hub, const HubAnswer& answer)
{
    // Both callers have dealt with an answer of 200 already, so Answered here means another
    // status.
    switch (answer.kind) {
    case HubAnswer::Kind::Unreachable:
        return Fail(ExitStatus::PortUnavailable, "cannot reach " + hub + ": " + answer.reason);
    case HubAnswer::Kind::Lost:
        return Fail(ExitStatus::PortGone, hub + " closed the connection before it answered");
    case HubAnswer::Kind::TimedOut:
        return Fail(ExitStatus::DeviceSilent, "no answer from " + hub + " in time");
    case HubAnswer::Kind::Answered:
        break;
    }
    const std::string error = HubReplies::Error(answer.body);
    const std::string said = error.empty() ? "it answered " + std::to_string(answer.status) : error;
    // The statuses line up with the direct path, so a script sees the same exit status either way:
    // 409 is Refused as in Execute, and 504 is DeviceSilent as in Silent.
    switch (answer.status) {
    case 409:
        return Fail(ExitStatus::Refused, said);
    case 504:
        return Fail(ExitStatus::DeviceSilent, said);
    case 503:
        return Fail(ExitStatus::PortUnavailable, hub + " has no line to the matrix: " + said);
    case 400:
        return Fail(ExitStatus::Usage, hub + " refused it: " + said);
    case 401:
    case 403:
        return Fail(ExitStatus::PortUnavailable,
                    hub + " turned the tool away: " + said + " (set " + std::string(ToolArguments::kTokenVariable)
                        + " to the hub's token, which 'hdmi-matrix-hub --show-token' prints)");
    // Other codes, 404 or 500 for example, end as Failed with the number in the message.
    default:
        return Fail(ExitStatus::Failed, hub + " answered " + std::to_string(answer.status) + ": " + said);
    }
}

ExitStatus MatrixTool::Refresh(const ToolRequest& request, DeviceLink& link, const std::string& port,
                               std::optional<DataKind> kind)
{
    // Returns Ok only for Decoded. On the other outcomes the message has already been written, so
    // the caller just passes the status on.
    switch (kind ? link.Refresh(*kind, request.timeout) : link.RefreshWholeState(request.timeout)) {
    case DeviceLink::Outcome::Decoded:
        return ExitStatus::Ok;
    case DeviceLink::Outcome::WriteFailed:
        return Fail(ExitStatus::Failed, "the request could not be written to " + port);
    case DeviceLink::Outcome::PortGone:
        return PortGone(port);
    case DeviceLink::Outcome::Silent:
    // A stopped wait is reported in the same words as a silent device.
    case DeviceLink::Outcome::Stopped:
        break;
    }
    return Silent(request, port);
}

ExitStatus MatrixTool::Silent(const ToolRequest& request, const std::string& port)
{
    // Names the baud rate because a wrong speed can look just like a matrix that is off.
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
    // Returns the status it was given, so a caller can report and leave in one statement.
    err_ << "hdmi-matrix: " << message << '\n';
    return status;
}
