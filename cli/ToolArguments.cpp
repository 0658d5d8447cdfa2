#include "ToolArguments.h"

#include "CommandFieldCheck.h"
#include "EdidModeRules.h"
#include "GbkCodec.h"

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

// Takes the command's own flags out of args, wherever they stand before "--";
// the words left are its operands. An unknown option is refused.
bool TakeFlags(Args& args, std::initializer_list<std::pair<std::string_view, bool*>> flags, std::string& error)
{
    Args operands;
    bool optionsEnd = false;
    for (std::string_view arg : args) {
        if (!optionsEnd && arg == "--") {
            optionsEnd = true;
            continue;
        }
        if (optionsEnd || !arg.starts_with("--")) {
            operands.push_back(arg);
            continue;
        }
        const auto flag = std::ranges::find(flags, arg, &std::pair<std::string_view, bool*>::first);
        if (flag == flags.end()) {
            error = "unknown option " + Quoted(arg);
            return false;
        }
        *flag->second = true;
    }
    args = std::move(operands);
    return true;
}

ParsedArguments ParseRoute(ToolRequest request, const Args& args)
{
    if (args.size() != 2)
        return Refuse("route takes OUT (1-8 or all) and IN (1-8)");
    const std::optional<int> input = ToolArguments::ParseNumber(args[1], 1, 8);
    if (!input)
        return Refuse("input must be 1 to 8, not " + Quoted(args[1]));
    request.input = *input;
    if (args[0] == "all") {
        request.output = 0;
        request.bytes = CommandSet::RouteAll(*input);
        return Accept(std::move(request));
    }
    const std::optional<int> output = ToolArguments::ParseNumber(args[0], 1, 8);
    if (!output)
        return Refuse("output must be 1 to 8 or all, not " + Quoted(args[0]));
    request.output = *output;
    request.bytes = CommandSet::RouteOutput(*output, *input);
    return Accept(std::move(request));
}

ParsedArguments ParseEdid(ToolRequest request, const Args& args)
{
    if (args.size() < 2)
        return Refuse("edid takes IN (1-8), MODE (a name or 0-11) and any options");
    const std::optional<int> input = ToolArguments::ParseNumber(args[0], 1, 8);
    if (!input)
        return Refuse("input must be 1 to 8, not " + Quoted(args[0]));
    std::optional<int> mode = EdidModeRules::ModeByName(args[1]);
    if (!mode)
        mode = ToolArguments::ParseNumber(args[1], 0, EdidModeRules::kModeCount - 1);
    if (!mode)
        return Refuse("unknown EDID mode " + Quoted(args[1]) + "; 'edid --help' lists the modes");
    std::uint8_t options = 0;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::optional<std::uint8_t> option = EdidModeRules::OptionByName(args[i]);
        if (!option)
            return Refuse("unknown EDID option " + Quoted(args[i]) + "; 'edid --help' lists the options");
        if ((EdidModeRules::AvailableOptions(*mode) & *option) == 0)
            return Refuse(std::string(EdidModeRules::OptionName(std::countr_zero(*option))) + " is not available with "
                          + std::string(EdidModeRules::ModeName(*mode)));
        options |= *option;
    }
    if (std::popcount(static_cast<unsigned>(options & EdidModeRules::kChannelOptions)) > 1)
        return Refuse("choose at most one of 7.1CH, 5.1CH and 2.0CH");
    request.input = *input;
    request.edidMode = *mode;
    request.edidOptions = options;
    request.bytes = CommandSet::SetEdid(*input, *mode, options);
    return Accept(std::move(request));
}

// net takes its fields as --ip A --mask M --gw G --dhcp on|off, all four.
ParsedArguments ParseNet(ToolRequest request, const Args& args)
{
    std::optional<Ipv4Octets> ip, mask, gateway;
    std::optional<bool> dhcp;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view key = args[i];
        if (key == "--verify") {
            request.verify = true;
            continue;
        }
        if (i + 1 >= args.size())
            return Refuse(key.starts_with("--") ? Quoted(key) + " needs a value" : "unexpected " + Quoted(key));
        const std::string_view value = args[++i];
        std::optional<Ipv4Octets>* address = key == "--ip" ? &ip : key == "--mask" ? &mask : key == "--gw" ? &gateway : nullptr;
        if (address != nullptr) {
            if (*address)
                return Refuse(Quoted(key) + " is given twice");
            *address = ToolArguments::ParseAddress(value);
            if (!*address)
                return Refuse(Quoted(key) + " needs an address a.b.c.d, not " + Quoted(value));
        } else if (key == "--dhcp") {
            if (dhcp)
                return Refuse("'--dhcp' is given twice");
            if (value != "on" && value != "off")
                return Refuse("'--dhcp' takes on or off, not " + Quoted(value));
            dhcp = value == "on";
        } else {
            return Refuse("unexpected " + Quoted(key));
        }
    }
    if (!ip || !mask || !gateway || !dhcp)
        return Refuse("net needs all of --ip, --mask, --gw and --dhcp");
    request.ip = *ip;
    request.mask = *mask;
    request.gateway = *gateway;
    request.dhcp = *dhcp;
    request.bytes = CommandSet::SetNetwork(*ip, *mask, *gateway, *dhcp);
    return Accept(std::move(request));
}

ParsedArguments ParseName(ToolRequest request, const Args& args)
{
    if (args.empty()) {
        if (request.verify)
            return Refuse("--verify needs a name to set");
        return Accept(std::move(request));
    }
    if (args.size() > 1)
        return Refuse("name takes one TEXT; quote a name with blanks");
    const std::string_view name = args[0];
    if (name.empty())
        return Refuse("the name must not be empty");
    const OperatorCommand command = CommandSet::WriteName(name);
    if (!command.Accepted())
        return Refuse(CommandSet::NameRefusalText(command.refusal));
    // Names come from scripts, so from anywhere: what the device would take as
    // the end or the start of a command must not reach it inside one. The
    // device reads the GBK bytes.
    const std::string gbk = *GbkCodec::Encode(name);
    if (const CommandFieldCheck::Finding finding = CommandFieldCheck::Check(gbk)) {
        // A character whose second GBK byte is '@' makes an "@T" that the text does not show.
        const bool hidden = name.find(finding.marker) == std::string_view::npos;
        return Refuse("the name must not hold " + CommandFieldCheck::Describe(finding)
                      + (hidden ? " (it forms in the name's GBK bytes)" : ""));
    }
    request.bytes = command.bytes;
    request.nameGbk = gbk;
    return Accept(std::move(request));
}

ParsedArguments ParseSend(ToolRequest request, const Args& args)
{
    if (args.size() != 1)
        return Refuse("send takes one TEXT, the whole command in quotes");
    if (args[0].empty())
        return Refuse("the command must not be empty");
    if (HasControlByte(args[0]))
        return Refuse("the command must not hold control characters");
    const OperatorCommand command = CommandSet::FreeCommand(args[0]);
    if (!command.Accepted())
        return Refuse(CommandSet::FreeCommandRefusalText(command.refusal));
    request.bytes = command.bytes;
    return Accept(std::move(request));
}

ParsedArguments ParseCommand(ToolRequest request, Args args)
{
    const bool verifiable = request.command == ToolCommand::Route || request.command == ToolCommand::Edid
                         || request.command == ToolCommand::Name;
    bool help = false;
    std::string error;
    // net reads its own --options; the others take flags anywhere before "--".
    if (request.command == ToolCommand::Net) {
        help = std::ranges::find(args, "--help") != args.end();
    } else if (request.command == ToolCommand::Status) {
        if (!TakeFlags(args, {{"--help", &help}, {"--json", &request.json}}, error))
            return Refuse(error);
    } else if (verifiable) {
        if (!TakeFlags(args, {{"--help", &help}, {"--verify", &request.verify}}, error))
            return Refuse(error);
    } else if (!TakeFlags(args, {{"--help", &help}}, error)) {
        return Refuse(error);
    }
    if (help) {
        request.helpTopic = ToolArguments::CommandName(request.command);
        request.command = ToolCommand::Help;
        return Accept(std::move(request));
    }

    switch (request.command) {
    case ToolCommand::Route:
        return ParseRoute(std::move(request), args);
    case ToolCommand::Edid:
        return ParseEdid(std::move(request), args);
    case ToolCommand::Net:
        return ParseNet(std::move(request), args);
    case ToolCommand::Name:
        return ParseName(std::move(request), args);
    case ToolCommand::Send:
        return ParseSend(std::move(request), args);
    case ToolCommand::Power:
        if (args.size() != 1 || (args[0] != "on" && args[0] != "off"))
            return Refuse("power takes on or off");
        request.bytes = args[0] == "on" ? CommandSet::PowerOn() : CommandSet::PowerOff();
        return Accept(std::move(request));
    case ToolCommand::Restart:
        request.bytes = CommandSet::Restart();
        break;
    case ToolCommand::Defaults:
        request.bytes = CommandSet::DefaultSettings();
        break;
    case ToolCommand::Ports:
    case ToolCommand::Status:
    case ToolCommand::Help:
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
    if (!ToolArguments::ParseNumber(text.substr(0, dot), 0, 600)
        || (dot != std::string_view::npos
            && (fraction.empty() || !std::ranges::all_of(fraction, [](char c) { return c >= '0' && c <= '9'; }))))
        return std::nullopt;
    const double seconds = std::strtod(std::string(text).c_str(), nullptr);
    const auto ms = std::chrono::milliseconds(std::llround(seconds * 1000));
    if (ms.count() <= 0 || ms > ToolArguments::kMaxTimeout)
        return std::nullopt;
    return ms;
}

}  // namespace

ParsedArguments ToolArguments::Parse(const std::vector<std::string_view>& args)
{
    ToolRequest request;
    std::size_t next = 0;
    while (next < args.size() && args[next].starts_with("-")) {
        const std::string_view option = args[next++];
        if (option == "--help" || option == "-h")
            return Accept(std::move(request));
        if (option != "--port" && option != "--baud" && option != "--timeout")
            return Refuse("unknown option " + Quoted(option));
        if (next >= args.size())
            return Refuse(Quoted(option) + " needs a value");
        const std::string_view value = args[next++];
        if (option == "--port") {
            if (value.empty() || HasControlByte(value))
                return Refuse("'--port' needs a port name");
            request.port = std::string(value);
        } else if (option == "--baud") {
            const std::optional<int> baud = ParseNumber(value, 1, 10'000'000);
            if (!baud || std::ranges::find(BaudRates(), static_cast<std::uint32_t>(*baud)) == BaudRates().end())
                return Refuse("unsupported baud rate " + Quoted(value) + "; 'hdmi-matrix --help' lists the rates");
            request.baud = static_cast<std::uint32_t>(*baud);
        } else {
            const auto timeout = ParseTimeout(value);
            if (!timeout)
                return Refuse("'--timeout' takes seconds above 0 and up to 600, not " + Quoted(value));
            request.timeout = *timeout;
        }
    }
    if (next >= args.size())
        return Refuse("no command given");
    const std::string_view word = args[next++];
    const auto known = std::ranges::find(kCommands, word, &std::pair<std::string_view, ToolCommand>::first);
    if (known == kCommands.end())
        return Refuse("unknown command " + Quoted(word));
    request.command = known->second;
    return ParseCommand(std::move(request), Args(args.begin() + static_cast<std::ptrdiff_t>(next), args.end()));
}

const std::vector<std::uint32_t>& ToolArguments::BaudRates()
{
    // 260800 is in the panel's list as it stands.
    static const std::vector<std::uint32_t> kRates = {2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 260800};
    return kRates;
}

std::optional<Ipv4Octets> ToolArguments::ParseAddress(std::string_view text)
{
    Ipv4Octets octets{};
    for (std::size_t i = 0; i < octets.size(); ++i) {
        const bool last = i + 1 == octets.size();
        const std::size_t end = last ? text.size() : text.find('.');
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::optional<int> octet = ParseNumber(text.substr(0, end), 0, 255);
        if (!octet)
            return std::nullopt;
        octets[i] = static_cast<std::uint8_t>(*octet);
        if (!last)
            text.remove_prefix(end + 1);
    }
    return octets;
}

std::optional<int> ToolArguments::ParseNumber(std::string_view text, int low, int high)
{
    // "010" might mean 8 or 10 to whoever wrote it, so no number has a leading zero.
    if (text.empty() || text.size() > 9 || (text.size() > 1 && text[0] == '0')
        || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int value = 0;
    for (char c : text)
        value = value * 10 + (c - '0');
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

std::string_view ToolArguments::CommandName(ToolCommand command)
{
    for (const auto& [name, known] : kCommands)
        if (known == command)
            return name;
    return {};
}
