#include "ToolArguments.h"

#include "DeviceRequests.h"
#include "HubClient.h"
#include "PlainNumber.h"
#include "TcpSerialDevice.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>

namespace {

using Args = std::vector<std::string_view>;

constexpr std::array<std::pair<std::string_view, ToolCommand>, 10> kCommands = {{
    {"ports", ToolCommand::Ports},
    {"status", ToolCommand::Status},
    {"route", ToolCommand::Route},
    {"edid", ToolCommand::Edid},
    {"net", ToolCommand::Net},
    {"name", ToolCommand::Name},
    {"power", ToolCommand::Power},
    {"restart", ToolCommand::Restart},
    {"defaults", ToolCommand::Defaults},
    {"send", ToolCommand::Send},
}};

constexpr unsigned Bit(ToolCommand command)
{
    return 1u << static_cast<unsigned>(command);
}

constexpr unsigned kEveryCommand = ~0u;

// The options besides --help and --version, and the commands that take each.
struct OptionSpec {
    std::string_view name;
    bool takesValue;
    unsigned commands;
};

constexpr unsigned kSetCommands = Bit(ToolCommand::Route) | Bit(ToolCommand::Edid) | Bit(ToolCommand::Net)
                                 | Bit(ToolCommand::Name) | Bit(ToolCommand::Power) | Bit(ToolCommand::Restart)
                                 | Bit(ToolCommand::Defaults) | Bit(ToolCommand::Send);

// What the hub's API takes: status and the set commands.
constexpr unsigned kHubCommands = kSetCommands | Bit(ToolCommand::Status);

constexpr std::array<OptionSpec, 11> kOptions = {{
    {"--port", true, kEveryCommand},
    {"--hub", true, kHubCommands},
    {"--baud", true, kEveryCommand},
    {"--timeout", true, kEveryCommand},
    {"--json", false, Bit(ToolCommand::Status)},
    // Reading back is what every set command does; --verify stays for the
    // scripts that asked for it when it was not.
    {"--verify", false,
     Bit(ToolCommand::Route) | Bit(ToolCommand::Edid) | Bit(ToolCommand::Net) | Bit(ToolCommand::Name)},
    {"--no-verify", false, kSetCommands},
    {"--ip", true, Bit(ToolCommand::Net)},
    {"--mask", true, Bit(ToolCommand::Net)},
    {"--gw", true, Bit(ToolCommand::Net)},
    {"--dhcp", true, Bit(ToolCommand::Net)},
}};

// How often an option was given, and its last value.
struct Given {
    std::size_t count = 0;
    std::string value;
};

// The words of a command line sorted out: the GNU conventions (--name=value or
// --name value, options anywhere, "--" ends them) are CLI11's part; what the
// words mean is checked afterwards, in the tool's own words.
struct CommandLine {
    bool help = false;
    bool version = false;
    std::array<Given, kOptions.size()> options;
    std::vector<std::string> words;    // the command and its operands, in order
    std::vector<std::string> unknown;  // options that nothing here takes

    const Given& Option(std::string_view name) const
    {
        const auto spec = std::ranges::find(kOptions, name, &OptionSpec::name);
        return options[static_cast<std::size_t>(spec - kOptions.begin())];
    }
};

ParsedArguments Refuse(std::string error)
{
    return {std::nullopt, std::move(error)};
}

ParsedArguments Accept(ToolRequest request)
{
    return {std::move(request), {}};
}

std::string Quoted(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

bool HasControlByte(std::string_view text)
{
    return std::ranges::any_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// CLI11 refuses a value given to a flag ("--verify=yes"); its words for it
// name no option the way the tool does, so the option is found here.
std::string FlagValueError(const Args& args, const CLI::ParseError& error)
{
    for (std::string_view arg : args) {
        if (arg == "--")
            break;
        const std::string_view name = arg.substr(0, arg.find('='));
        const bool flag = name == "--help" || name == "--version"
                       || std::ranges::any_of(kOptions, [&](const OptionSpec& spec) {
                              return !spec.takesValue && spec.name == name;
                          });
        if (flag && name.size() < arg.size())
            return Quoted(name) + " takes no value";
    }
    return error.what();
}

std::optional<CommandLine> Split(const Args& args, std::string& error)
{
    CommandLine line;
    CLI::App app;
    app.set_help_flag();  // the help texts are the tool's own
    app.allow_extras();   // unknown options are named by the tool
    app.add_flag("-h,--help", line.help)->disable_flag_override();
    app.add_flag("--version", line.version)->disable_flag_override();
    std::array<CLI::Option*, kOptions.size()> options{};
    for (std::size_t i = 0; i < kOptions.size(); ++i) {
        const std::string name(kOptions[i].name);
        // A value is optional to CLI11, so that "--ip --help" is help and a
        // missing value is named below; the last of several values counts.
        options[i] = kOptions[i].takesValue ? app.add_option(name, line.options[i].value)
                                                  ->expected(0, 1)
                                                  ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
                                            : app.add_flag(name)->disable_flag_override();
    }
    app.add_option("words", line.words);
    // CLI11 reads "--port=" as "--port" with its value still to come; GNU
    // reads an empty value, so that is what CLI11 is given. It takes the words
    // last first.
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (std::string_view arg : args) {
        if (!optionsEnded && arg.starts_with("--") && arg.size() > 3 && arg.find('=') == arg.size() - 1) {
            words.emplace_back(arg.substr(0, arg.size() - 1));
            words.emplace_back();
        } else {
            words.emplace_back(arg);
        }
        optionsEnded = optionsEnded || arg == "--";
    }
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& failure) {
        error = FlagValueError(args, failure);
        return std::nullopt;
    }
    for (std::size_t i = 0; i < kOptions.size(); ++i)
        line.options[i].count = options[i]->count();
    // The "--" that ended the options is among what CLI11 did not take.
    for (std::string& word : app.remaining())
        if (word != "--")
            line.unknown.push_back(std::move(word));
    return line;
}

// net takes nothing but its options, and has always said so in these words.
std::string Unexpected(ToolCommand command, std::string_view option)
{
    if (command == ToolCommand::Net)
        return "unexpected " + Quoted(option) + "; net takes --ip, --mask, --gw, --dhcp and --verify";
    return "unknown option " + Quoted(option);
}

// The rules are the core's; the tool only turns its words into values.
ParsedArguments FromCore(ToolRequest request, Checked<DeviceRequest> checked)
{
    if (const Refusal* refusal = std::get_if<Refusal>(&checked))
        return Refuse(refusal->Text());
    request.device = std::move(std::get<DeviceRequest>(checked));
    return Accept(std::move(request));
}

// The same request in the words of the hub's API, once the core has taken it.
ParsedArguments ForHub(ParsedArguments parsed, std::string path, const nlohmann::json& body)
{
    if (parsed.request) {
        parsed.request->apiPath = std::move(path);
        parsed.request->apiBody = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return parsed;
}

// A word that is no plain number stands as 0, which every rule refuses in its own words.
int NumberOrZero(std::string_view word)
{
    return PlainNumber::Parse(word, 0, 1'000'000).value_or(0);
}

ParsedArguments ParseRoute(ToolRequest request, const Args& args)
{
    if (args.size() != 2)
        return Refuse("route takes OUT (1-8 or all) and IN (1-8)");
    const std::optional<int> output = args[0] == "all" ? std::nullopt : std::optional(NumberOrZero(args[0]));
    nlohmann::json body = {{"output", output ? nlohmann::json(*output) : nlohmann::json("all")},
                           {"input", NumberOrZero(args[1])}};
    return ForHub(FromCore(std::move(request), DeviceRequests::Route(output, NumberOrZero(args[1]))), "route", body);
}

ParsedArguments ParseEdid(ToolRequest request, const Args& args)
{
    if (args.size() < 2)
        return Refuse("edid takes IN (1-8), MODE (a name or 0-11) and any options");
    const std::vector<std::string> options(args.begin() + 2, args.end());
    const nlohmann::json body = {{"input", NumberOrZero(args[0])}, {"mode", args[1]}, {"options", options}};
    return ForHub(FromCore(std::move(request), DeviceRequests::Edid(NumberOrZero(args[0]), args[1], options)), "edid",
                  body);
}

// net takes its fields as --ip A --mask M --gw G --dhcp on|off, all four, once each.
ParsedArguments ParseNet(ToolRequest request, const Args& args, const CommandLine& line)
{
    if (!args.empty())
        return Refuse(Unexpected(ToolCommand::Net, args[0]));
    for (std::string_view name : {"--ip", "--mask", "--gw", "--dhcp"}) {
        if (line.Option(name).count > 1)
            return Refuse(Quoted(name) + " is given twice");
        if (line.Option(name).count == 0)
            return Refuse("net needs all of --ip, --mask, --gw and --dhcp");
    }
    const std::string& dhcp = line.Option("--dhcp").value;
    if (dhcp != "on" && dhcp != "off")
        return Refuse("'--dhcp' takes on or off, not " + Quoted(dhcp));
    const nlohmann::json body = {{"ip", line.Option("--ip").value},
                                 {"mask", line.Option("--mask").value},
                                 {"gateway", line.Option("--gw").value},
                                 {"dhcp", dhcp == "on"}};
    return ForHub(FromCore(std::move(request),
                           DeviceRequests::Network(line.Option("--ip").value, line.Option("--mask").value,
                                                   line.Option("--gw").value, dhcp == "on")),
                  "net", body);
}

ParsedArguments ParseName(ToolRequest request, const Args& args, bool verifyGiven)
{
    if (args.empty()) {
        if (verifyGiven)
            return Refuse("--verify needs a name to set");
        return Accept(std::move(request));
    }
    if (args.size() > 1)
        return Refuse("name takes one TEXT; quote a name with blanks");
    return ForHub(FromCore(std::move(request), DeviceRequests::Name(args[0])), "name", {{"name", args[0]}});
}

ParsedArguments ParseSend(ToolRequest request, const Args& args)
{
    if (args.size() != 1)
        return Refuse("send takes one TEXT, the whole command in quotes");
    return ForHub(FromCore(std::move(request), DeviceRequests::FreeCommand(args[0])), "send", {{"command", args[0]}});
}

ParsedArguments ParseCommand(ToolRequest request, const Args& args, const CommandLine& line)
{
    switch (request.command) {
    case ToolCommand::Route:
        return ParseRoute(std::move(request), args);
    case ToolCommand::Edid:
        return ParseEdid(std::move(request), args);
    case ToolCommand::Net:
        return ParseNet(std::move(request), args, line);
    case ToolCommand::Name:
        return ParseName(std::move(request), args, line.Option("--verify").count > 0);
    case ToolCommand::Send:
        return ParseSend(std::move(request), args);
    case ToolCommand::Power:
        if (args.size() != 1 || (args[0] != "on" && args[0] != "off"))
            return Refuse("power takes on or off");
        return ForHub(
            FromCore(std::move(request), DeviceRequests::Power(args[0] == "on" ? PowerState::On : PowerState::Off)),
            "power", {{"power", args[0]}});
    case ToolCommand::Restart:
        request.device = DeviceRequests::Restart();
        request.apiPath = "restart";
        request.apiBody = "{}";
        break;
    case ToolCommand::Defaults:
        request.device = DeviceRequests::Defaults();
        request.apiPath = "defaults";
        request.apiBody = "{}";
        break;
    case ToolCommand::Ports:
    case ToolCommand::Status:
    case ToolCommand::Help:
    case ToolCommand::Version:
        break;
    }
    if (!args.empty())
        return Refuse(std::string(ToolArguments::CommandName(request.command)) + " takes no " + Quoted(args[0]));
    return Accept(std::move(request));
}

std::optional<std::chrono::milliseconds> ParseTimeout(std::string_view text)
{
    // Plain decimal seconds such as 2 or 0.5: the whole seconds written as any
    // other number, then any fraction. strtod alone would take hex and "inf".
    const std::size_t dot = text.find('.');
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    if (!PlainNumber::Parse(text.substr(0, dot), 0, 600)
        || (dot != std::string_view::npos
            && (fraction.empty() || !std::ranges::all_of(fraction, [](char c) { return c >= '0' && c <= '9'; }))))
        return std::nullopt;
    const double seconds = std::strtod(std::string(text).c_str(), nullptr);
    const auto ms = std::chrono::milliseconds(std::llround(seconds * 1000));
    if (ms.count() <= 0 || ms > ToolArguments::kMaxTimeout)
        return std::nullopt;
    return ms;
}

// --port, --baud and --timeout, each from the command line or else from the
// environment. Where a bad value came from is said, so it can be found.
std::optional<std::string> ParseLineOptions(ToolRequest& request, const CommandLine& line,
                                            const ToolEnvironment& environment)
{
    // A tcp:// name is checked here, so a bad one is bad usage, not a port that fails to open.
    const auto BadTcpName = [](const std::string& name) {
        return TcpSerialDevice::IsTcpName(name) && !TcpSerialDevice::ParseName(name);
    };
    const Given& hub = line.Option("--hub");
    if (hub.count > 0 && line.Option("--port").count > 0)
        return "'--port' and '--hub' exclude each other";
    if (hub.count > 0) {
        if (!HubClient::ParseUrl(hub.value))
            return "'--hub' takes http://HOST:PORT, not " + Quoted(HubClient::Shown(hub.value));
        request.hub = hub.value;
    } else if (environment.hub && line.Option("--port").count == 0) {
        if (environment.port)
            return std::string(ToolArguments::kPortVariable) + " and " + std::string(ToolArguments::kHubVariable)
                 + " are both set; unset one, or choose with --port or --hub";
        if (!HubClient::ParseUrl(*environment.hub))
            return std::string(ToolArguments::kHubVariable) + " holds " + Quoted(HubClient::Shown(*environment.hub))
                 + "; it takes http://HOST:PORT";
        request.hub = environment.hub;
    }
    if (request.hub) {
        // The hub's line has its own speed.
        if (line.Option("--baud").count > 0)
            return std::string("'--baud' is a port's; the hub keeps its own line speed");
    } else if (const Given& port = line.Option("--port"); port.count > 0) {
        if (HasControlByte(port.value))
            return "'--port' needs a port name";
        if (BadTcpName(port.value))
            return "'--port' takes tcp://HOST:PORT with PORT 1 to 65535, not " + Quoted(port.value);
        request.port = port.value;
    } else if (environment.port) {
        if (HasControlByte(*environment.port))
            return std::string(ToolArguments::kPortVariable) + " holds no port name";
        if (BadTcpName(*environment.port))
            return std::string(ToolArguments::kPortVariable) + " holds " + Quoted(*environment.port)
                 + "; tcp://HOST:PORT takes PORT 1 to 65535";
        request.port = environment.port;
    }

    const Given& baudOption = line.Option("--baud");
    const std::optional<std::string> baudText =
        baudOption.count > 0 ? std::optional(baudOption.value) : request.hub ? std::nullopt : environment.baud;
    if (baudText) {
        const std::optional<int> baud = PlainNumber::Parse(*baudText, 1, 10'000'000);
        const auto& rates = ToolArguments::BaudRates();
        if (!baud || std::ranges::find(rates, static_cast<std::uint32_t>(*baud)) == rates.end())
            return "unsupported baud rate " + Quoted(*baudText)
                 + (baudOption.count > 0 ? "" : " in " + std::string(ToolArguments::kBaudVariable))
                 + "; 'hdmi-matrix --help' lists the rates";
        request.baud = static_cast<std::uint32_t>(*baud);
    }

    if (const Given& timeout = line.Option("--timeout"); timeout.count > 0) {
        const auto ms = ParseTimeout(timeout.value);
        if (!ms)
            return "'--timeout' takes seconds above 0 and up to 600, not " + Quoted(timeout.value);
        request.timeout = *ms;
    }
    return std::nullopt;
}

}  // namespace

ParsedArguments ToolArguments::Parse(const std::vector<std::string_view>& args, const ToolEnvironment& environment)
{
    std::string error;
    const std::optional<CommandLine> line = Split(args, error);
    if (!line)
        return Refuse(error);

    ToolRequest request;
    const std::vector<std::string>& words = line->words;
    const auto known = words.empty()
                         ? kCommands.end()
                         : std::ranges::find(kCommands, words[0], &std::pair<std::string_view, ToolCommand>::first);
    // --help anywhere asks for help: the command's, when one is named.
    if (line->help) {
        request.command = ToolCommand::Help;
        if (known != kCommands.end())
            request.helpTopic = known->first;
        return Accept(std::move(request));
    }
    if (line->version) {
        request.command = ToolCommand::Version;
        return Accept(std::move(request));
    }
    const ToolCommand command = known != kCommands.end() ? known->second : ToolCommand::Help;
    if (!line->unknown.empty())
        return Refuse(Unexpected(command, line->unknown.front()));
    for (std::size_t i = 0; i < kOptions.size(); ++i)
        if (kOptions[i].takesValue && line->options[i].count > 0 && line->options[i].value.empty())
            return Refuse(Quoted(kOptions[i].name) + " needs a value");
    if (words.empty())
        return Refuse("no command given");
    if (known == kCommands.end())
        return Refuse("unknown command " + Quoted(words[0]));
    request.command = command;
    for (std::size_t i = 0; i < kOptions.size(); ++i)
        if (line->options[i].count > 0 && (kOptions[i].commands & Bit(command)) == 0)
            return Refuse(Unexpected(command, kOptions[i].name)
                          + (command == ToolCommand::Net ? "" : " for " + words[0]));
    if (const std::optional<std::string> bad = ParseLineOptions(request, *line, environment))
        return Refuse(*bad);
    request.json = line->Option("--json").count > 0;
    if (line->Option("--verify").count > 0 && line->Option("--no-verify").count > 0)
        return Refuse("'--verify' and '--no-verify' exclude each other");
    request.confirm = line->Option("--no-verify").count == 0;
    const Args operands(words.begin() + 1, words.end());
    return ParseCommand(std::move(request), operands, *line);
}

ToolEnvironment ToolArguments::Environment()
{
    const auto variable = [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr || *value == '\0')
            return std::nullopt;
        return value;
    };
    std::optional<std::string> tokenFile;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // The folder the hub keeps its configuration and token in.
    if (config != nullptr && config[0] == '/')
        tokenFile = std::string(config) + "/hdmi-matrix/hub.token";
    else if (home != nullptr && home[0] == '/')
        tokenFile = std::string(home) + "/.config/hdmi-matrix/hub.token";
    return {variable(kPortVariable), variable(kBaudVariable), variable(kHubVariable), variable(kTokenVariable),
            std::move(tokenFile)};
}

const std::vector<std::uint32_t>& ToolArguments::BaudRates()
{
    // 260800 is in the panel's list as it stands.
    static const std::vector<std::uint32_t> kRates = {2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 260800};
    return kRates;
}

std::string_view ToolArguments::CommandName(ToolCommand command)
{
    for (const auto& [name, known] : kCommands)
        if (known == command)
            return name;
    return {};
}
