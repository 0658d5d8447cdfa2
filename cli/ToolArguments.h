#pragma once
// The command line of hdmi-matrix, checked whole before anything is opened or
// sent: global options, then one command with its arguments. A set command
// leaves with its exact bytes already built, so a bad argument can never leave
// a command half-sent.

#include "CommandSet.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class ToolCommand { Help, Ports, Status, Route, Edid, Net, Name, Power, Restart, Defaults, Send };

struct ToolRequest {
    ToolCommand command = ToolCommand::Help;
    std::string helpTopic;  // Help: "" for the tool, else a command's name

    std::optional<std::string> port;
    std::uint32_t baud = 115200;
    std::chrono::milliseconds timeout{2000};
    bool json = false;
    bool verify = false;

    // The set command to send; empty for ports, status and reading the name.
    std::string bytes;

    // The fields a verify compares with the device's report.
    int output = 0;  // 1 to 8, 0 for all outputs
    int input = 0;   // 1 to 8, for route and edid
    int edidMode = 0;
    std::uint8_t edidOptions = 0;
    Ipv4Octets ip{};
    Ipv4Octets mask{};
    Ipv4Octets gateway{};
    bool dhcp = false;
    std::string nameGbk;  // the name as the device will hold it
};

// A request, or why there is none.
struct ParsedArguments {
    std::optional<ToolRequest> request;
    std::string error;
};

class ToolArguments {
public:
    static constexpr std::chrono::milliseconds kMaxTimeout{600'000};

    // args are the words after the program's name.
    static ParsedArguments Parse(const std::vector<std::string_view>& args);

    // The baud rates the panel offers.
    static const std::vector<std::uint32_t>& BaudRates();
    // "a.b.c.d", each octet 0 to 255 in decimal, without leading zeros.
    static std::optional<Ipv4Octets> ParseAddress(std::string_view text);
    // A number from low to high written in plain decimal digits, without
    // leading zeros: the one rule for every number the tool takes.
    static std::optional<int> ParseNumber(std::string_view text, int low, int high);
    static std::string_view CommandName(ToolCommand command);
};
