/*
 * Turns the words of the command line into a HubOptions or a single error message. Parse lets
 * CLI11 sort the words into plain strings, then checks the values itself and stops at the first
 * fault. ParseListen reads an address with a port for both --listen and --videohub, and
 * ParseVideohub covers the rules that tie the two Videohub options together. Requests for help,
 * the version or the token return early, before a matrix port is demanded. Some checks lean on
 * earlier ones, so their order counts: the MQTT options are looked at only after the broker's URL.
 */
#include "HubOptions.h"

#include "AccessPolicy.h"
#include "PlainNumber.h"
#include "PtyPort.h"
#include "SharedPorts.h"
#include "TcpSerialDevice.h"
#include "AddressAllowList.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>

namespace {

// The rates the panel and hdmi-matrix offer.
constexpr std::uint32_t kBaudRates[] = {2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 260800};

}  // namespace

// Splits at the last colon. "[::1]:8787" gives host "::1" and port 8787, while "::1:8787" fails:
// its host part "::1" still holds a colon but has no brackets, so where the address ends would be
// unclear.
bool HubOptionsParser::ParseListen(const std::string& text, std::string& address, std::uint16_t& port)
{
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string::npos)
        return false;
    const auto number = PlainNumber::Parse(text.substr(colon + 1), 0, 65535);
    if (!number || host.empty())
        return false;
    // Only an address: a name could stand for several, and loopback must be certain.
    if (!AccessPolicy::IsLoopback(host) && host.find_first_not_of("0123456789.") != std::string::npos
        && host.find(':') == std::string::npos)
        return false;
    // Both results are written only once all checks have passed, so a malformed text leaves the
    // caller's defaults as they were.
    address = host;
    port = static_cast<std::uint16_t>(*number);
    return true;
}

std::optional<std::string> HubOptionsParser::ParseVideohub(bool given, const std::string& text, bool allowGiven,
                                                          HubOptions& options)
{
    if (!given)
        return allowGiven ? std::optional<std::string>("'--videohub-allow' goes with '--videohub'") : std::nullopt;
    options.videohub = true;
    if (!text.empty()) {
        if (text.find(':') == std::string::npos) {
            const auto port = PlainNumber::Parse(text, 0, 65535);
            if (!port)
                return "'--videohub' takes [ADDRESS:]PORT, such as 9990 or 0.0.0.0:9990, not '" + text + "'";
            options.videohubPort = static_cast<std::uint16_t>(*port);
        } else if (!ParseListen(text, options.videohubAddress, options.videohubPort)) {
            return "'--videohub' takes [ADDRESS:]PORT, such as 9990 or 0.0.0.0:9990, not '" + text + "'";
        }
    }
    if (allowGiven) {
        // The parsed list is used only to find a fault early. HubOptions keeps the text, which
        // MatrixHub::Start parses again. The check also runs when the address is loopback.
        std::string error;
        if (!AddressAllowList::Parse(options.videohubAllow, error))
            return error;
    }
    // No authentication in the protocol: beyond loopback only for the ranges named.
    if (!AccessPolicy::IsLoopback(options.videohubAddress) && !allowGiven)
        return "'--videohub' beyond loopback needs '--videohub-allow CIDR[,CIDR...]': anyone it lets in can route";
    return std::nullopt;
}

// The result holds either options and an empty error, or no options and the reason. For the
// matrix's port the command line goes before portVariable.
ParsedHubOptions HubOptionsParser::Parse(const std::vector<std::string>& args, const std::optional<std::string>& portVariable)
{
    HubOptions options;
    // These are taken as text, so the checks below set the ranges and word the messages instead of
    // CLI11.
    std::string port, baud, listen, config, share, shareCount;
    CLI::App app;
    // Without a name this call removes CLI11's own help flag. That flag would clash with the -h
    // added next and would end the parse with an exception instead of setting options.help.
    app.set_help_flag();
    app.add_flag("-h,--help", options.help);
    app.add_flag("--version", options.version);
    app.add_flag("--show-token", options.showToken);
    app.add_option("--port", port);
    app.add_option("--baud", baud);
    app.add_option("--listen", listen);
    app.add_option("--config", config);
    app.add_option("--share", share);
    app.add_option("--share-count", shareCount);
    app.add_flag("--share-system", options.shareSystem);
    // One name per option: CLI11 would otherwise read "[fe80::1]" as a list and drop its brackets.
    app.add_option("--allow-host", options.allowHosts)->allow_extra_args(false);
    std::string mqtt, mqttCredentials, mqttCa, id, discoveryPrefix;
    app.add_option("--mqtt", mqtt);
    app.add_option("--mqtt-credentials", mqttCredentials);
    app.add_option("--mqtt-ca", mqttCa);
    app.add_option("--id", id);
    app.add_option("--discovery-prefix", discoveryPrefix);
    std::string videohub;
    // The value may be left out, so app.count, not the text, tells whether the option was given.
    app.add_option("--videohub", videohub)->expected(0, 1);
    app.add_option("--videohub-allow", options.videohubAllow);
    // CLI11's vector overload takes its words from the back, so they must be handed over in
    // reverse: {"--baud", "9600"} becomes {"9600", "--baud"}.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        return {std::nullopt, error.what()};
    }
    // Nothing below is checked for these two, so "--help --baud 5" still succeeds. Only a fault
    // that CLI11 itself finds comes first.
    if (options.help || options.version)
        return {options, {}};
    // The count separates an empty name, which is an error, from a missing option, which leaves
    // configPath empty for MatrixHub to fill with the default.
    if (app.count("--config") > 0) {
        if (config.empty())
            return {std::nullopt, "'--config' needs a file name"};
        options.configPath = config;
    }
    // This stands after --config, as the token's path follows from the configuration's, and before
    // the port checks, as no matrix is needed to show it.
    if (options.showToken)
        return {options, {}};

    // A given --port wins even when it is empty: the variable is then not consulted and the check
    // below reports the missing name. An empty variable counts as unset.
    if (app.count("--port") > 0)
        options.port = port;
    else if (portVariable && !portVariable->empty())
        options.port = *portVariable;
    if (options.port.empty())
        return {std::nullopt, "name the matrix's port with --port NAME or --port tcp://HOST:PORT (or HDMI_MATRIX_PORT)"};
    // The cast matters where char is signed: the byte 0xC3 of a UTF-8 name would be -61, count as
    // below 0x20, and be refused like a tab or line break.
    if (std::ranges::any_of(options.port, [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return {std::nullopt, "'--port' needs a port name"};
    if (TcpSerialDevice::IsTcpName(options.port) && !TcpSerialDevice::ParseName(options.port))
        return {std::nullopt, "'--port' takes tcp://HOST:PORT with PORT 1 to 65535, not '" + options.port + "'"};

    // Being a number is not enough: 9601 parses but is not in kBaudRates. The message lists the
    // rates by hand, so a change to the table must be made there and in Help() too.
    if (app.count("--baud") > 0) {
        const auto rate = PlainNumber::Parse(baud, 1, 10'000'000);
        if (!rate || std::ranges::find(kBaudRates, *rate) == std::end(kBaudRates))
            return {std::nullopt, "unsupported baud rate '" + baud + "'; the rates are 2400 4800 9600 19200 38400 57600 115200 230400 260800"};
        options.baud = static_cast<std::uint32_t>(*rate);
    }
    if (app.count("--listen") > 0 && !ParseListen(listen, options.listenAddress, options.listenPort))
        return {std::nullopt, "'--listen' takes ADDRESS:PORT, such as 127.0.0.1:8787 or [::1]:8787, not '" + listen + "'"};
    if (app.count("--share") > 0) {
        if (!PtyPort::IsValidName(share))
            return {std::nullopt, "'--share' takes a port name (letters, digits, _ - .), not '" + share + "'"};
        options.shareName = share;
    }
    // The count must lie between 1 and kMaxCount, so the cast to unsigned cannot meet a negative
    // number.
    if (app.count("--share-count") > 0) {
        const auto count = PlainNumber::Parse(shareCount, 1, static_cast<int>(SharedPorts::kMaxCount));
        if (!count)
            return {std::nullopt, "'--share-count' takes 1 to " + std::to_string(SharedPorts::kMaxCount)
                                      + " ports, not '" + shareCount + "'"};
        options.shareCount = static_cast<unsigned>(*count);
    }
    // A name stands for one port; several take the first free ttyHUBn each.
    if (!options.shareName.empty() && options.shareCount > 1)
        return {std::nullopt,
                "'--share NAME' names a single port; with '--share-count' the ports are the first free ttyHUBn"};
    if (!app.remaining().empty())
        return {std::nullopt, "unexpected '" + app.remaining().front() + "'"};
    for (const std::string& host : options.allowHosts) {
        // A host name, an IPv4 address or a bracketed IPv6 one, as a Host header names it.
        const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
        // This is a view into host, which outlives it. "[fe80::1]" becomes "fe80::1"; "[]" is too
        // short to count as bracketed, so its brackets fail the character test below.
        const std::string_view inner = bracketed ? std::string_view(host).substr(1, host.size() - 2) : host;
        // A colon passes only inside brackets, so "matrix.lan:8787" is refused: the option takes a
        // name without a port.
        const bool plain = !inner.empty() && std::ranges::all_of(inner, [bracketed](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || (bracketed && c == ':');
        });
        if (!plain)
            return {std::nullopt, "'--allow-host' takes a host name or address, such as matrix.example.lan, not '" + host
                                      + "'"};
    }
    if (auto fault = ParseVideohub(app.count("--videohub") > 0, videohub, app.count("--videohub-allow") > 0, options))
        return {std::nullopt, *fault};
    // The URL is parsed first because the --mqtt-ca check below reads options.mqtt.tls. Without a
    // URL the else branch refuses the companion options, so the blocks after it can count on a
    // broker.
    if (app.count("--mqtt") > 0) {
        options.mqtt.url = mqtt;
        if (auto fault = options.mqtt.ParseUrl())
            return {std::nullopt, *fault};
    } else {
        // The first match in this list is the one named in the message, whatever the order on the
        // command line.
        for (const char* name : {"--mqtt-credentials", "--mqtt-ca", "--id", "--discovery-prefix"})
            if (app.count(name) > 0)
                return {std::nullopt, std::string("'") + name + "' goes with '--mqtt URL'"};
    }
    if (app.count("--mqtt-credentials") > 0) {
        if (mqttCredentials.empty())
            return {std::nullopt, "'--mqtt-credentials' needs a file name"};
        options.mqtt.credentialsFile = mqttCredentials;
    }
    if (app.count("--mqtt-ca") > 0) {
        // One message serves two faults, an empty file name and a broker without TLS, where a CA
        // would have nothing to verify.
        if (mqttCa.empty() || !options.mqtt.tls)
            return {std::nullopt, "'--mqtt-ca' needs a file name and an mqtts:// broker"};
        options.mqtt.caFile = mqttCa;
    }
    // The id is tested before it is stored. Without the option options.mqtt.id is left alone, and
    // the help text describes the default that then applies.
    if (app.count("--id") > 0) {
        if (auto fault = MqttSettings::IdFault(id))
            return {std::nullopt, "'--id' " + *fault + ", not '" + id + "'"};
        options.mqtt.id = id;
    }
    // An empty prefix is not refused here as an empty file name is: it goes to PrefixFault like
    // other values. The help text gives '' as the way to have none, so it must stay distinct from
    // leaving the option out.
    if (app.count("--discovery-prefix") > 0) {
        if (auto fault = MqttSettings::PrefixFault(discoveryPrefix))
            return {std::nullopt, "'--discovery-prefix' " + *fault};
        options.mqtt.discoveryPrefix = discoveryPrefix;
    }
    return {options, {}};
}

// The defaults, rates and limits in this text are typed by hand. They must be kept in step with
// HubOptions, kBaudRates and SharedPorts::kMaxCount, as nothing ties them together.
std::string HubOptionsParser::Help()
{
    return "Usage: hdmi-matrix-hub [--port NAME|tcp://HOST:PORT] [--baud RATE] [--listen ADDR:PORT] [--allow-host NAME]... "
           "[--config FILE] [--share NAME | --share-count N] [--share-system] "
           "[--mqtt URL [--mqtt-credentials FILE] [--mqtt-ca FILE] [--id ID] [--discovery-prefix P]] "
           "[--videohub [ADDR:]PORT [--videohub-allow CIDR,...]]\n"
           "  or:  hdmi-matrix-hub --show-token [--config FILE]\n"
           "Holds the line to an HDMI 8x8 matrix and serves a JSON API, a web page and its\n"
           "event stream over HTTP, and, when asked, the matrix on an MQTT broker.\n"
           "\n"
           "  --port NAME          the serial port, as 'hdmi-matrix ports' lists it (or HDMI_MATRIX_PORT)\n"
           "  --port tcp://HOST:PORT  a serial device server in raw TCP mode, or the matrix's network port\n"
           "  --baud RATE          2400 ... 260800 (default 115200; ignored over TCP)\n"
           "  --listen ADDR:PORT   where the API listens (default 127.0.0.1:8787); on any address\n"
           "                       but loopback every request needs the bearer token\n"
           "  --allow-host NAME    a further name (or address) the hub is reached by, such as a DNS\n"
           "                       alias; its own address, localhost and this machine's name are taken\n"
           "  --config FILE        labels and presets (default $XDG_CONFIG_HOME/hdmi-matrix/hub.json)\n"
           "  --share NAME         the port that shares the line with the panel and hdmi-matrix\n"
           "                       (default: the first free ttyHUBn in the per-user port folder)\n"
           "  --share-count N      share it through N ports at once (1 to 4, default 1), each the\n"
           "                       first free ttyHUBn, one per program: ttyHUB0, ttyHUB1, ...\n"
           "  --share-system       share it in /run/hdmi-matrix/ports instead, for every member of\n"
           "                       dialout (the system unit makes that folder)\n"
           "  --mqtt URL           also on an MQTT broker: mqtt://HOST[:PORT], or mqtts://HOST[:PORT] with TLS;\n"
           "                       the user and password come from --mqtt-credentials or\n"
           "                       HDMI_MATRIX_MQTT_USER and HDMI_MATRIX_MQTT_PASSWORD\n"
           "  --mqtt-credentials FILE  the broker's user on the first line, the password on the\n"
           "                       second; the file's mode 600 or stricter\n"
           "  --mqtt-ca FILE       the CA that signs the broker's certificate (default: the system's)\n"
           "  --id ID              the topics' id, hdmi-matrix/ID/ (default: the device's MAC in hex)\n"
           "  --discovery-prefix P Home Assistant's discovery prefix (default homeassistant; '' for none)\n"
           "  --videohub [ADDR:]PORT  also speak the Videohub Ethernet protocol (router control tools,\n"
           "                       Bitfocus Companion): PORT alone listens on loopback; the option alone\n"
           "                       on 127.0.0.1:9990. The protocol has no password: anyone allowed to\n"
           "                       connect can route\n"
           "  --videohub-allow CIDR[,CIDR...]  who beyond loopback may connect, such as\n"
           "                       192.168.1.0/24,10.0.0.7; needed to listen beyond loopback\n"
           "  --show-token         print the bearer token (made if there is none) and exit\n"
           "  -h, --help           print this help and exit\n"
           "  --version            print the version and exit\n";
}
