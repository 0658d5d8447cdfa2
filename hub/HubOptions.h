#pragma once
// The command line of hdmi-matrix-hub:
//   hdmi-matrix-hub [--port NAME | --port tcp://HOST:PORT] [--baud RATE]
//                   [--listen ADDR:PORT] [--allow-host NAME]... [--config FILE] [--share NAME | --share-count N] [--share-system] [--show-token]
//                   [--mqtt URL [--mqtt-credentials FILE] [--mqtt-ca FILE] [--id ID] [--discovery-prefix P]]
//                   [--videohub [ADDR:]PORT [--videohub-allow CIDR[,CIDR...]]]
// checked whole before anything is opened. Without --port the port comes from
// HDMI_MATRIX_PORT, as for hdmi-matrix; the hub does not guess among ports.

#include "MqttSettings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct HubOptions {
    static constexpr std::uint16_t kDefaultHttpPort = 8787;

    std::string port;  // empty only with --show-token, --help or --version
    std::uint32_t baud = 115200;
    std::string listenAddress = "127.0.0.1";
    std::uint16_t listenPort = kDefaultHttpPort;
    std::string configPath;  // empty: the default path
    std::string shareName;   // the port that shares the line; empty: the first free ttyHUBn
    unsigned shareCount = 1;   // ports that share the line, one per client program
    bool shareSystem = false;  // published in the system's port folder, not the per-user one
    std::vector<std::string> allowHosts;  // more names the hub is reached by, for the Host check
    MqttSettings mqtt;       // url empty: no broker
    // The Videohub protocol front end: off unless asked; loopback unless an address is given.
    bool videohub = false;
    std::string videohubAddress = "127.0.0.1";
    std::uint16_t videohubPort = 9990;
    std::string videohubAllow;  // CIDR[,CIDR...]: who beyond loopback may connect
    bool showToken = false;
    bool help = false;
    bool version = false;
};

struct ParsedHubOptions {
    std::optional<HubOptions> options;
    std::string error;
};

class HubOptionsParser {
public:
    // args are the words after the program's name; portVariable is HDMI_MATRIX_PORT.
    static ParsedHubOptions Parse(const std::vector<std::string>& args, const std::optional<std::string>& portVariable);
    // "ADDR:PORT", "[V6]:PORT"; false when malformed.
    static bool ParseListen(const std::string& text, std::string& address, std::uint16_t& port);
    static std::string Help();

private:
    // --videohub [ADDR:]PORT and --videohub-allow; the fault, or nothing when they hold.
    static std::optional<std::string> ParseVideohub(bool given, const std::string& text, bool allowGiven,
                                                    HubOptions& options);
};
