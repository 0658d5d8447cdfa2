#pragma once
// The command line of hdmi-matrix, checked whole before anything is opened or
// sent: one command with its arguments, and options before or after it in the
// GNU way. A set command leaves with its exact bytes already built, so a bad
// argument can never leave a command half-sent.

#include "CommandSet.h"
#include "DeviceRequest.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class ToolCommand { Help, Version, Ports, Status, Route, Edid, Net, Name, Power, Restart, Defaults, Send };

struct ToolRequest {
    ToolCommand command = ToolCommand::Help;
    std::string helpTopic;  // Help: "" for the tool, else a command's name

    std::optional<std::string> port;
    // The hub's address (--hub or HDMI_MATRIX_HUB, checked): with it the
    // command goes through the hub's API instead of a port.
    std::optional<std::string> hub;
    std::uint32_t baud = 115200;
    std::chrono::milliseconds timeout{2000};
    bool json = false;
    // A set command waits until the device shows it did it; --no-verify only
    // puts the command on the line.
    bool confirm = true;

    // The set command to send (its bytes and how the device confirms it);
    // no commands for ports, status and reading the name.
    DeviceRequest device;

    // The same set command as the hub's API takes it: POST /api/<apiPath>
    // with this JSON body; no path for status and reading the name.
    std::string apiPath;
    std::string apiBody;

    // The bytes of the set command; empty for ports, status and reading the name.
    std::string Bytes() const { return device.commands.empty() ? std::string() : device.commands.front(); }

    // Two spellings of one command line give equal requests.
    bool operator==(const ToolRequest& other) const
    {
        return command == other.command && helpTopic == other.helpTopic && port == other.port && hub == other.hub
            && apiPath == other.apiPath && apiBody == other.apiBody && baud == other.baud
            && timeout == other.timeout && json == other.json && confirm == other.confirm
            && device.commands == other.device.commands && device.readBack == other.device.readBack
            && device.confirmation == other.device.confirmation;
    }
};

// A request, or why there is none.
struct ParsedArguments {
    std::optional<ToolRequest> request;
    std::string error;
};

// Defaults that the environment gives; --port, --hub and --baud win over them.
struct ToolEnvironment {
    std::optional<std::string> port = std::nullopt;   // HDMI_MATRIX_PORT
    std::optional<std::string> baud = std::nullopt;   // HDMI_MATRIX_BAUD
    std::optional<std::string> hub = std::nullopt;    // HDMI_MATRIX_HUB
    std::optional<std::string> token = std::nullopt;  // HDMI_MATRIX_TOKEN; never printed
    // Where the hub keeps its token for this user, read when there is no HDMI_MATRIX_TOKEN.
    std::optional<std::string> tokenFile = std::nullopt;
};

class ToolArguments {
public:
    static constexpr std::chrono::milliseconds kMaxTimeout{600'000};
    static constexpr std::string_view kPortVariable = "HDMI_MATRIX_PORT";
    static constexpr std::string_view kBaudVariable = "HDMI_MATRIX_BAUD";
    static constexpr std::string_view kHubVariable = "HDMI_MATRIX_HUB";
    static constexpr std::string_view kTokenVariable = "HDMI_MATRIX_TOKEN";

    // args are the words after the program's name.
    static ParsedArguments Parse(const std::vector<std::string_view>& args, const ToolEnvironment& environment = {});
    // This process's HDMI_MATRIX_PORT, _BAUD, _HUB and _TOKEN, and the hub's
    // token file ($XDG_CONFIG_HOME or ~/.config, then hdmi-matrix/hub.token);
    // an empty variable counts as unset.
    static ToolEnvironment Environment();

    // The baud rates the panel offers.
    static const std::vector<std::uint32_t>& BaudRates();
    static std::string_view CommandName(ToolCommand command);
};
