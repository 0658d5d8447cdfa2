#pragma once
// hdmi-matrix without its main(): takes the words of a command line, checks
// them all, chooses and opens the port, runs the command against the device
// and says how it went, with output and errors on the streams it is given
// and an exit status for each kind of failure.

#include "ExitStatus.h"
#include "ToolArguments.h"
#include "DeviceLink.h"
#include "HubClient.h"

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SerialPortMap;

class MatrixTool {
public:
    // How much longer than --timeout the tool waits for the hub's answer: the
    // hub waits for the device by its own limits, behind the requests before it.
    static constexpr std::chrono::seconds kHubGrace{10};

    MatrixTool(SerialPortMap& portMap, std::ostream& out, std::ostream& err);

    // args are the words after the program's name; the environment gives
    // defaults for the port and the baud rate.
    ExitStatus Run(const std::vector<std::string_view>& args, const ToolEnvironment& environment = {});

private:
    // The listed ports' names; nothing when the list cannot be read.
    std::optional<std::vector<std::string>> ListPorts();
    std::optional<std::string> ChoosePort(const ToolRequest& request, ExitStatus& failure);
    ExitStatus Execute(const ToolRequest& request, DeviceLink& link, const std::string& port);
    // The same command through the hub's API.
    ExitStatus ThroughHub(const ToolRequest& request, const ToolEnvironment& environment);
    // A hub that gave no whole answer, or one other than done.
    ExitStatus HubFailure(const std::string& hub, const HubAnswer& answer);
    // Waits for one kind, or for the whole state when kind is empty.
    ExitStatus Refresh(const ToolRequest& request, DeviceLink& link, const std::string& port,
                       std::optional<DataKind> kind);
    ExitStatus Silent(const ToolRequest& request, const std::string& port);
    ExitStatus PortGone(const std::string& port);
    ExitStatus Fail(ExitStatus status, const std::string& message);

    SerialPortMap& portMap_;
    std::ostream& out_;
    std::ostream& err_;
};
