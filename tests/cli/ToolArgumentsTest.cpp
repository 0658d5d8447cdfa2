// The command line: what each accepted one sends, and that every bad one is
// refused whole, with a reason, before anything could be sent.
#include "ToolArguments.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The words of a line split at blanks; '_' stands for a blank inside a word.
ParsedArguments Parse(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        for (char& c : word)
            if (c == '_')
                c = ' ';
        words.push_back(word);
    }
    // The request owns everything it keeps, so the words may go after this.
    return ToolArguments::Parse({words.begin(), words.end()});
}

struct SentCase {
    const char* line;
    std::string bytes;
};

TEST(ToolArguments, SetCommandsCarryTheirExactBytes)
{
    const SentCase cases[] = {
        {"route 1 1", "@T 00 00 !"},
        {"route 5 3", "@T 11 02 !"},
        {"route 8 8 --verify", "@T 14 07 !"},
        {"route all 5", "@T 04 04 !"},
        {"edid 1 1080P HDR 2.0CH", "@T 05 00 82 !"},
        {"edid 5 4K2K@30 hdr 36bit 5.1ch 3d", "@T 15 01 a5 !"},
        {"edid 8 copy_from_tv8", "@T 18 0b 00 !"},
        {"edid 8 11", "@T 18 0b 00 !"},
        {"edid 8 0", "@T 18 00 00 !"},
        {"edid 2 2 48Bit 2.0CH", "@T 06 02 42 !"},
        {"edid 3 4K2K@60[YC444] HDR 7.1CH 3D", "@T 07 03 89 !"},
        {"net --ip 192.168.0.10 --mask 255.255.255.0 --gw 192.168.0.1 --dhcp off",
         "@T ip=192.168.0.10 mask=255.255.255.0 gw=192.168.0.1 dhcp=0 !"},
        {"net --dhcp on --gw 10.0.0.1 --mask 255.0.0.0 --ip 10.0.0.2 --verify",
         "@T ip=10.0.0.2 mask=255.0.0.0 gw=10.0.0.1 dhcp=1 !"},
        {"name Rack_7", "@T 19 type=Rack 7 !"},
        {"name -- --verify", "@T 19 type=--verify !"},
        {"name 会议室", "@T 19 type=\xBB\xE1\xD2\xE9\xCA\xD2 !"},
        {"power on", "@T 0F 01 !"},
        {"power off", "@T 0F 00 !"},
        {"restart", "@T 50 !"},
        {"defaults", "@T 51 !"},
        {"send @T_0F_01_!", "@T 0F 01 !"},
        {"ports", ""},
        {"status --json", ""},
        {"name", ""},
    };
    for (const SentCase& c : cases) {
        const ParsedArguments parsed = Parse(c.line);
        ASSERT_TRUE(parsed.request) << c.line << ": " << parsed.error;
        EXPECT_EQ(parsed.request->Bytes(), c.bytes) << c.line;
    }
}

TEST(ToolArguments, SetCommandsAreConfirmedUnlessNoVerifyIsGiven)
{
    const struct {
        const char* line;
        bool confirm;
        ReadBack readBack;
    } cases[] = {
        {"route all 3", true, ReadBack::Routing},
        {"route all 3 --verify", true, ReadBack::Routing},
        {"route all 3 --no-verify", false, ReadBack::Routing},
        {"edid 4 1080P 3D", true, ReadBack::Edid},
        {"net --ip 1.2.3.4 --mask 255.255.0.0 --gw 1.2.0.1 --dhcp on", true, ReadBack::Net},
        {"name 会议室", true, ReadBack::Name},
        {"power off --no-verify", false, ReadBack::None},
        {"defaults", true, ReadBack::Routing | ReadBack::Edid | ReadBack::Net | ReadBack::Name},
        {"send --no-verify @T_50_!", false, ReadBack::None},
    };
    for (const auto& c : cases) {
        const auto request = Parse(c.line).request;
        ASSERT_TRUE(request) << c.line;
        EXPECT_EQ(request->confirm, c.confirm) << c.line;
        EXPECT_EQ(request->device.readBack, c.readBack) << c.line;
    }
}

TEST(ToolArguments, GlobalOptionsComeBeforeTheCommand)
{
    const auto request = Parse("--port ttyUSB1 --baud 9600 --timeout 0.25 status").request;
    ASSERT_TRUE(request);
    EXPECT_EQ(request->command, ToolCommand::Status);
    EXPECT_EQ(request->port, "ttyUSB1");
    EXPECT_EQ(request->baud, 9600u);
    EXPECT_EQ(request->timeout, 250ms);

    const struct {
        const char* line;
        std::chrono::milliseconds timeout;
    } timeouts[] = {{"--timeout 0.5 status", 500ms}, {"--timeout 10 status", 10s}, {"--timeout 600 status", 600s},
                    {"--timeout 0.001 status", 1ms}, {"--timeout 1.50 status", 1500ms}};
    for (const auto& c : timeouts) {
        const auto parsed = Parse(c.line).request;
        ASSERT_TRUE(parsed) << c.line;
        EXPECT_EQ(parsed->timeout, c.timeout) << c.line;
    }

    const auto defaults = Parse("status").request;
    ASSERT_TRUE(defaults);
    EXPECT_FALSE(defaults->port);
    EXPECT_EQ(defaults->baud, 115200u);
    EXPECT_EQ(defaults->timeout, 2000ms);
}

TEST(ToolArguments, HelpNamesItsTopic)
{
    const struct {
        const char* line;
        const char* topic;
    } cases[] = {
        {"--help", ""}, {"-h", ""}, {"--port ttyS0 --help", ""}, {"route --help", "route"},
        {"edid 1 --help", "edid"}, {"net --ip --help", "net"}, {"status --json --help", "status"},
    };
    for (const auto& c : cases) {
        const auto request = Parse(c.line).request;
        ASSERT_TRUE(request) << c.line;
        EXPECT_EQ(request->command, ToolCommand::Help) << c.line;
        EXPECT_EQ(request->helpTopic, c.topic) << c.line;
    }
}

// Each group spells one request in ways the GNU conventions make equal:
// --name=value or --name value, options before, between or after the words,
// "--" ending the options.
TEST(ToolArguments, EquivalentSpellingsGiveTheSameRequest)
{
    const std::vector<std::vector<const char*>> groups = {
        {"--port ttyUSB0 status", "--port=ttyUSB0 status", "status --port ttyUSB0", "status --port=ttyUSB0",
         "status --port ttyUSB0 --", "--port x --port ttyUSB0 status"},
        {"--port ttyUSB0 --baud 9600 --timeout 0.5 route 5 3 --verify",
         "route --verify 5 3 --baud=9600 --port=ttyUSB0 --timeout=0.5",
         "--verify route 5 --timeout 0.5 3 --port ttyUSB0 --baud 9600",
         "route 5 3 --port=ttyUSB0 --baud=9600 --timeout=0.5 --verify --"},
        {"status --json", "--json status", "status --json --"},
        {"send @T_0F_01_!", "send -- @T_0F_01_!", "-- send @T_0F_01_!"},
        {"name -- -Lab-", "-- name -Lab-", "name --timeout=2 -- -Lab-"},
        {"name --verify -- --verify", "--verify name -- --verify"},
        {"net --ip 10.0.0.2 --mask 255.0.0.0 --gw 10.0.0.1 --dhcp on",
         "net --ip=10.0.0.2 --mask=255.0.0.0 --gw=10.0.0.1 --dhcp=on",
         "--dhcp on --gw=10.0.0.1 net --mask 255.0.0.0 --ip 10.0.0.2"},
        {"edid 1 1080P HDR 2.0CH", "edid 1 --timeout=2 1080P HDR -- 2.0CH"},
        {"--help", "-h", "--port ttyS0 --help", "--help --verbose", "--help switch"},
        {"route --help", "--help route", "route 9 9 --help", "route -h", "-h route --port"},
        {"--version", "status --version", "--version --port x"},
    };
    for (const auto& group : groups) {
        const ParsedArguments first = Parse(group.front());
        ASSERT_TRUE(first.request) << group.front() << ": " << first.error;
        for (const char* line : group) {
            const ParsedArguments parsed = Parse(line);
            ASSERT_TRUE(parsed.request) << line << ": " << parsed.error;
            EXPECT_EQ(*parsed.request, *first.request) << line << " differs from " << group.front();
        }
    }
}

TEST(ToolArguments, EnvironmentGivesThePortAndBaudAndTheOptionsWin)
{
    const ToolEnvironment environment{.port = "ttyENV", .baud = "9600"};
    const auto plain = ToolArguments::Parse({"status"}, environment).request;
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->port, "ttyENV");
    EXPECT_EQ(plain->baud, 9600u);

    const auto options = ToolArguments::Parse({"status", "--port=ttyUSB1", "--baud", "19200"}, environment).request;
    ASSERT_TRUE(options);
    EXPECT_EQ(options->port, "ttyUSB1");
    EXPECT_EQ(options->baud, 19200u);

    // A bad value is named with where it came from; an option makes it not matter.
    EXPECT_EQ(ToolArguments::Parse({"status"}, {.baud = "1234"}).error,
              "unsupported baud rate '1234' in HDMI_MATRIX_BAUD; 'hdmi-matrix --help' lists the rates");
    EXPECT_EQ(ToolArguments::Parse({"status"}, {.baud = "09600"}).error,
              "unsupported baud rate '09600' in HDMI_MATRIX_BAUD; 'hdmi-matrix --help' lists the rates");
    EXPECT_TRUE(ToolArguments::Parse({"--baud", "9600", "status"}, {.baud = "1234"}).request);
    EXPECT_EQ(ToolArguments::Parse({"status"}, {.port = "tty\nUSB0"}).error, "HDMI_MATRIX_PORT holds no port name");
    EXPECT_EQ(ToolArguments::Parse({"status"}, {.port = "tcp://matrix:0"}).error,
              "HDMI_MATRIX_PORT holds 'tcp://matrix:0'; tcp://HOST:PORT takes PORT 1 to 65535");
    EXPECT_TRUE(ToolArguments::Parse({"status"}, {.port = "tcp://matrix:8080"}).request);
    EXPECT_TRUE(ToolArguments::Parse({"--help"}, {.baud = "1234"}).request);
}

TEST(ToolArguments, TheHubComesFromItsOptionOrItsVariable)
{
    const auto hub = ToolArguments::Parse({"--hub", "http://127.0.0.1:8787/", "route", "5", "3"}).request;
    ASSERT_TRUE(hub);
    EXPECT_EQ(hub->hub, "http://127.0.0.1:8787/");
    EXPECT_EQ(hub->apiPath, "route");
    EXPECT_EQ(hub->apiBody, R"({"input":3,"output":5})");
    const auto variable = ToolArguments::Parse({"status"}, {.baud = "9600", .hub = "http://[::1]:8787"}).request;
    ASSERT_TRUE(variable);
    EXPECT_EQ(variable->hub, "http://[::1]:8787");
    EXPECT_FALSE(variable->port);
    // The command line wins over the environment, whichever way each points.
    const auto port = ToolArguments::Parse({"--port", "ttyUSB0", "status"}, {.hub = "http://matrix:8787"}).request;
    ASSERT_TRUE(port);
    EXPECT_FALSE(port->hub);
    const auto over = ToolArguments::Parse({"--hub", "http://matrix:8787", "status"}, {.port = "ttyUSB0"}).request;
    ASSERT_TRUE(over);
    EXPECT_FALSE(over->port);
    EXPECT_EQ(ToolArguments::Parse({"status"}, {.port = "ttyUSB0", .hub = "http://matrix:8787"}).error,
              "HDMI_MATRIX_PORT and HDMI_MATRIX_HUB are both set; unset one, or choose with --port or --hub");
    EXPECT_EQ(ToolArguments::Parse({"status"}, {.hub = "matrix:8787"}).error,
              "HDMI_MATRIX_HUB holds 'matrix:8787'; it takes http://HOST:PORT");

    // Each set command in the API's words, checked by the same rules first.
    const struct {
        std::vector<std::string_view> words;
        const char* path;
        const char* body;
    } cases[] = {
        {{"route", "all", "6"}, "route", R"({"input":6,"output":"all"})"},
        {{"edid", "5", "4K2K@30", "HDR"}, "edid", R"({"input":5,"mode":"4K2K@30","options":["HDR"]})"},
        {{"net", "--ip", "10.0.0.2", "--mask", "255.0.0.0", "--gw", "10.0.0.1", "--dhcp", "on"}, "net",
         R"({"dhcp":true,"gateway":"10.0.0.1","ip":"10.0.0.2","mask":"255.0.0.0"})"},
        {{"name", "会议室"}, "name", R"({"name":"会议室"})"},
        {{"power", "off"}, "power", R"({"power":"off"})"},
        {{"restart"}, "restart", "{}"},
        {{"defaults"}, "defaults", "{}"},
        {{"send", "@T 0F 01 !"}, "send", R"({"command":"@T 0F 01 !"})"},
        {{"status"}, "", ""},
        {{"name"}, "", ""},
    };
    for (const auto& c : cases) {
        const auto request = ToolArguments::Parse(c.words).request;
        ASSERT_TRUE(request) << c.path;
        EXPECT_EQ(request->apiPath, c.path);
        EXPECT_EQ(request->apiBody, c.body);
    }
}

TEST(ToolArguments, AnEmptyVariableCountsAsUnset)
{
    ::setenv("HDMI_MATRIX_PORT", "", 1);
    ::setenv("HDMI_MATRIX_BAUD", "57600", 1);
    const ToolEnvironment environment = ToolArguments::Environment();
    EXPECT_FALSE(environment.port);
    EXPECT_EQ(environment.baud, "57600");
    ::unsetenv("HDMI_MATRIX_PORT");
    ::unsetenv("HDMI_MATRIX_BAUD");
    EXPECT_FALSE(ToolArguments::Environment().baud);
}

TEST(ToolArguments, TheEnvironmentNamesTheHubItsTokenAndTheHubsTokenFile)
{
    const char* home = std::getenv("HOME");
    const std::string savedHome = home != nullptr ? home : "";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> savedConfig = config != nullptr ? std::optional<std::string>(config) : std::nullopt;
    ::setenv("HDMI_MATRIX_HUB", "http://127.0.0.1:8787", 1);
    ::setenv("HDMI_MATRIX_TOKEN", "", 1);
    ::setenv("XDG_CONFIG_HOME", "/srv/conf", 1);
    ToolEnvironment environment = ToolArguments::Environment();
    EXPECT_EQ(environment.hub, "http://127.0.0.1:8787");
    EXPECT_FALSE(environment.token);
    EXPECT_EQ(environment.tokenFile, "/srv/conf/hdmi-matrix/hub.token");
    ::setenv("HDMI_MATRIX_TOKEN", "abc", 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "/home/alice", 1);
    environment = ToolArguments::Environment();
    EXPECT_EQ(environment.token, "abc");
    EXPECT_EQ(environment.tokenFile, "/home/alice/.config/hdmi-matrix/hub.token");
    ::unsetenv("HDMI_MATRIX_HUB");
    ::unsetenv("HDMI_MATRIX_TOKEN");
    ::setenv("HOME", savedHome.c_str(), 1);
    if (savedConfig)
        ::setenv("XDG_CONFIG_HOME", savedConfig->c_str(), 1);
}

struct RefusedCase {
    const char* line;
    const char* reason;  // a part of the message
};

TEST(ToolArguments, BadArgumentsAreRefusedWithTheirReason)
{
    const RefusedCase cases[] = {
        {"", "no command"},
        {"--port", "needs a value"},
        {"--verbose status", "unknown option '--verbose'"},
        {"--baud 12345 status", "unsupported baud rate '12345'"},
        {"--baud 0x100 status", "unsupported baud rate"},
        // A TCP name that cannot be a socket address is bad usage, not a port that fails to open.
        {"--port tcp://localhost:99999 status", "'--port' takes tcp://HOST:PORT with PORT 1 to 65535, not 'tcp://localhost:99999'"},
        {"--port tcp://localhost status", "not 'tcp://localhost'"},
        {"--port tcp://:8080 status", "not 'tcp://:8080'"},
        {"--timeout 0 status", "'--timeout'"},
        {"--timeout inf status", "'--timeout'"},
        {"--timeout 601 status", "'--timeout'"},
        {"--timeout 1.2.3 status", "'--timeout'"},
        {"switch 1 2", "unknown command 'switch'"},
        {"status --verify", "unknown option '--verify'"},
        {"ports extra", "ports takes no 'extra'"},
        {"route 1", "route takes OUT"},
        {"route 9 1", "output must be a whole number from 1 to 8, or \"all\""},
        {"route 0 1", "output must be"},
        {"route 1 9", "input must be a whole number from 1 to 8"},
        {"route +1 1", "output must be"},
        // One rule for numbers everywhere: plain decimal without leading zeros.
        {"route 01 1", "output must be a whole number from 1 to 8"},
        {"route 1 01", "input must be a whole number from 1 to 8"},
        {"route all 00", "input must be a whole number from 1 to 8"},
        {"edid 01 1080P", "input must be a whole number from 1 to 8"},
        {"edid 1 02", "mode must be an EDID mode"},
        {"edid 1 00", "mode must be an EDID mode"},
        {"--baud 09600 status", "unsupported baud rate '09600'"},
        {"--timeout 02 status", "'--timeout'"},
        {"--timeout 00.5 status", "'--timeout'"},
        {"--timeout .5 status", "'--timeout'"},
        {"--timeout 1. status", "'--timeout'"},
        // The GNU conventions' own mistakes, named.
        {"--port=", "'--port' needs a value"},
        {"status --port", "'--port' needs a value"},
        {"--port= status", "'--port' needs a value"},
        {"--baud --port ttyS0 status", "'--baud' needs a value"},
        {"net --ip --mask 255.0.0.0 --gw 1.0.0.1 --dhcp on", "'--ip' needs a value"},
        {"route --verify=yes 1 2", "'--verify' takes no value"},
        {"--json=1 status", "'--json' takes no value"},
        {"--version=2", "'--version' takes no value"},
        {"--po ttyS0 status", "unknown option '--po'"},
        {"name -Lab", "unknown option '-Lab'"},
        {"route 1 2 --json", "unknown option '--json' for route"},
        {"--ip 1.2.3.4 status", "unknown option '--ip' for status"},
        {"net --json --ip 1.2.3.4 --mask 255.0.0.0 --gw 1.0.0.1 --dhcp on", "unexpected '--json'"},
        {"status -- --json", "status takes no '--json'"},
        {"send -- @T_50_! @T_51_!", "send takes one TEXT"},
        {"-- --port ttyS0 status", "unknown command '--port'"},
        {"--dhcp=maybe net --ip 1.2.3.4 --mask 255.0.0.0 --gw 1.0.0.1", "'--dhcp' takes on or off, not 'maybe'"},
        {"route 1 1 1", "route takes OUT"},
        {"edid 1", "edid takes IN"},
        {"edid 9 1080P", "input must be a whole number from 1 to 8"},
        {"edid 1 12", "mode must be an EDID mode"},
        {"edid 1 8K", "mode must be an EDID mode: 0 to 11 or its name, such as \"1080P\""},
        {"edid 1 1080P Dolby", "options[0] must be an EDID option"},
        {"edid 1 1080P 48Bit", "options[0] is 48Bit, which is not available with 1080P"},
        {"edid 1 4K2K@60[YC444] 36Bit", "36Bit, which is not available with 4K2K@60[YC444]"},
        {"edid 1 Copy_From_TV2 HDR", "HDR, which is not available with Copy From TV2"},
        {"edid 1 1080P 2.0CH 5.1CH", "at most one of 7.1CH, 5.1CH and 2.0CH"},
        {"edid 1 1080P --hdr", "unknown option '--hdr'"},
        {"net --ip 1.2.3.4 --mask 255.0.0.0 --gw 1.0.0.1", "needs all of"},
        {"net --ip 1.2.3.4 --ip 1.2.3.5 --mask 255.0.0.0 --gw 1.0.0.1 --dhcp on", "'--ip' is given twice"},
        {"net --ip 1.2.3 --mask 255.0.0.0 --gw 1.0.0.1 --dhcp on", "ip must be an address a.b.c.d"},
        {"net --ip 1.2.3.4.5 --mask 255.0.0.0 --gw 1.0.0.1 --dhcp on", "ip must be an address a.b.c.d"},
        {"net --ip 1.2.3.256 --mask 255.0.0.0 --gw 1.0.0.1 --dhcp on", "ip must be an address a.b.c.d"},
        {"net --ip 1.2.3.04 --mask 255.0.0.0 --gw 1.0.0.1 --dhcp on", "ip must be an address a.b.c.d"},
        {"net --ip 1..3.4 --mask 255.0.0.0 --gw 1.0.0.1 --dhcp on", "ip must be an address a.b.c.d"},
        {"net --ip 1.2.3.4 --mask 255.0.0.0 --gw 1.0.0.1 --dhcp yes", "'--dhcp' takes on or off"},
        {"net --ip 1.2.3.4 --mask 255.0.0.0 --gw 1.0.0.1 --dhcp", "'--dhcp' needs a value"},
        {"net --ip 1.2.3.4 --mask 255.0.0.0 --gw 1.0.0.1 --dhcp on --dns 1.1.1.1", "unexpected '--dns'"},
        {"net --ip 1.2.3.4 --mask 255.0.0.0 --gw 1.0.0.1 --dhcp on extra", "unexpected 'extra'"},
        {"name --verify", "--verify needs a name"},
        {"name A B", "name takes one TEXT"},
        {"name x_!_@T_51", "\" !\""},
        {"name 123456789012345678901234567890123456789012345678901", "too long"},
        {"name 😀", "GBK cannot encode"},
        {"power", "power takes on or off"},
        {"power standby", "power takes on or off"},
        {"power on --verify", "unknown option '--verify'"},
        {"route 1 2 --verify --no-verify", "'--verify' and '--no-verify' exclude each other"},
        {"status --no-verify", "unknown option '--no-verify' for status"},
        {"send hello", "command must be one whole command"},
        {"restart now", "restart takes no 'now'"},
        {"send", "send takes one TEXT"},
        {"send 😀", "GBK cannot encode"},
        // The hub's address is http://HOST:PORT and nothing more.
        {"status --hub", "'--hub' needs a value"},
        {"--hub https://matrix:8787 status", "'--hub' takes http://HOST:PORT, not 'https://matrix:8787'"},
        {"--hub http://matrix status", "'--hub' takes http://HOST:PORT, not 'http://matrix'"},
        {"--hub http://matrix:0 status", "not 'http://matrix:0'"},
        {"--hub http://matrix:65536 status", "not 'http://matrix:65536'"},
        {"--hub http://matrix:8787/api status", "not 'http://matrix:8787/api'"},
        {"--hub http://matrix:8787/?verify=0 status", "not 'http://matrix:8787/?verify=0'"},
        {"--hub http://[::1 status", "not 'http://[::1'"},
        {"--hub http://ma_trix:8787 status", "not 'http://ma trix:8787'"},
        // A password in the address is neither taken nor shown again.
        {"--hub http://user:secret@matrix:8787 status", "not 'http://...@matrix:8787'"},
        {"--hub http://127.0.0.1:8787 --port ttyUSB0 status", "'--port' and '--hub' exclude each other"},
        {"--hub http://127.0.0.1:8787 --baud 9600 status", "'--baud' is a port's"},
        {"--hub http://127.0.0.1:8787 ports", "unknown option '--hub' for ports"},
    };
    for (const RefusedCase& c : cases) {
        const ParsedArguments parsed = Parse(c.line);
        EXPECT_FALSE(parsed.request) << c.line;
        EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << c.line << " gave: " << parsed.error;
    }
}

TEST(ToolArguments, TextWithControlBytesOrEmptyIsRefused)
{
    const std::vector<std::vector<std::string_view>> cases = {
        {"name", ""}, {"name", "two\nlines"}, {"send", ""}, {"send", "@T 50 !\r@T 51 !"}, {"--port", ""},
        {"send", std::string_view("@T\0 50 !", 8)},
    };
    for (const auto& args : cases) {
        const ParsedArguments parsed = ToolArguments::Parse(args);
        EXPECT_FALSE(parsed.request) << args[0] << " " << args[1];
        EXPECT_FALSE(parsed.error.empty());
    }
}

// A name goes inside "@T 19 type=... !"; what the device would take as the end
// or the start of a command would let the rest run as a command of its own.
TEST(ToolArguments, NamesThatCouldEndOrStartACommandAreRefused)
{
    const struct {
        std::string_view name;
        const char* error;
    } refused[] = {
        {"Room @T 51", "name must not hold \"@T\", which starts a command on the device"},
        {"Lab @T 0F 00", "name must not hold \"@T\", which starts a command on the device"},
        {"x@R 19", "name must not hold \"@R\", which starts a command on the device"},
        {"#upper:80/00", "name must not hold \"#upper:\", which starts a command on the device"},
        {"x ! @T 51", "name must not hold \" !\", which ends a command on the device"},
        {"two\nlines", "name must not hold a control character (0x0A)"},
        {"esc\x1B", "name must not hold a control character (0x1B)"},
        // 丂 is 81 40 in GBK: its second byte and the "T" after it make "@T" on the line.
        {"丂T 51", "name must not hold \"@T\", which starts a command on the device (it forms in the name's "
                   "GBK bytes)"},
    };
    for (const auto& c : refused) {
        const ParsedArguments parsed = ToolArguments::Parse({"name", c.name});
        EXPECT_FALSE(parsed.request) << c.name;
        EXPECT_EQ(parsed.error, c.error) << c.name;
    }
    for (std::string_view name : {"Room 51", "Rack 7!", "Lab @ 3", "乀R", "会议室 @t"}) {
        const ParsedArguments parsed = ToolArguments::Parse({"name", name});
        EXPECT_TRUE(parsed.request) << name << ": " << parsed.error;
    }
}

// The panel's boxes say "ERROR:..."; the tool says the core's words, named by their field.
TEST(ToolArguments, TextRefusalsSpeakInTheToolsStyle)
{
    const std::string longName(51, 'n');
    const std::string longCommand = "@T " + std::string(123, 'x') + " !";
    const struct {
        std::vector<std::string_view> args;
        const char* error;
    } cases[] = {
        {{"name", longName}, "name is too long (up to 50 bytes in GBK)"},
        {{"name", "😀"}, "name has a character that GBK cannot encode"},
        {{"send", longCommand}, "command is too long (up to 127 bytes in GBK)"},
        {{"send", "😀"}, "command has a character that GBK cannot encode"},
    };
    for (const auto& c : cases) {
        const ParsedArguments parsed = ToolArguments::Parse(c.args);
        EXPECT_FALSE(parsed.request) << c.args[1];
        EXPECT_EQ(parsed.error, c.error);
    }
}

TEST(ToolArguments, AFreeCommandOfMoreThan127BytesIsRefused)
{
    const std::string longest = "@T " + std::string(122, 'x') + " !";
    EXPECT_TRUE(ToolArguments::Parse({"send", longest}).request);
    EXPECT_FALSE(ToolArguments::Parse({"send", longest + "x"}).request);
}

}  // namespace
