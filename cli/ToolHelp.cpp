/*
 * Builds the help and version texts as strings and leaves the printing to the caller.
 * ToolHelp::Text picks one by exact topic name: most topics are fixed literals, while the edid
 * text is put together on each call from EdidModeRules, so its table of modes and options follows
 * the rules that class holds. A topic that matches nothing gets the tool's general help, which
 * also serves the empty topic. Nothing is kept between calls, so they may come in any order, and
 * each text ends with a line end.
 */
#include "ToolHelp.h"

#include "EdidModeRules.h"

namespace {

// The adjacent literals join into one text, so a line that loses its \n runs into the next one.
// The values here are written by hand and do not follow the code: 2 seconds repeats
// ToolRequest::timeout (2000 ms), 115200 repeats ToolRequest::baud, and the list of rates is not
// taken from ToolArguments::BaudRates(). A change there needs the same change here.
constexpr std::string_view kTool =
    "Usage: hdmi-matrix [--port NAME | --hub URL] [--baud RATE] [--timeout SECONDS] COMMAND ...\n"
    "Controls an HDMI 2.0 8x8 matrix over its serial port, or through hdmi-matrix-hub.\n"
    "Options may stand before or after the command and its arguments, and take\n"
    "their values as --port NAME or --port=NAME. -- ends the options, so a name or\n"
    "a command text that starts with - may follow it.\n"
    "\n"
    "Commands:\n"
    "  ports                      list the serial ports, virtual ports first\n"
    "  status [--json]            routing, EDID, network settings, name and power\n"
    "  route OUT IN               route input IN (1-8) to output OUT (1-8)\n"
    "  route all IN               route input IN to every output\n"
    "  edid IN MODE [OPTION...]   set the EDID that input IN presents\n"
    "  net OPTIONS                set the network settings: --ip A.B.C.D\n"
    "                             --mask A.B.C.D --gw A.B.C.D --dhcp on|off\n"
    "  name [TEXT]                read the device name, or set it\n"
    "  power on|off               switch the device on or to standby\n"
    "  restart                    restart the device\n"
    "  defaults                   restore the factory settings\n"
    "  send TEXT                  send TEXT as a command of its own\n"
    "\n"
    "Options:\n"
    "  --port NAME         serial port (e.g. ttyUSB0, ttySIM0, ttyHUB0 or a path);\n"
    "                      may be left out when exactly one port is listed\n"
    "  --port tcp://HOST:PORT\n"
    "                      a serial device server in raw TCP mode, or the\n"
    "                      matrix's own network port\n"
    "  --hub http://HOST:PORT\n"
    "                      through hdmi-matrix-hub's API (status and the set\n"
    "                      commands), with the hub's token when it has one\n"
    "  --baud RATE         2400, 4800, 9600, 19200, 38400, 57600, 115200 (default),\n"
    "                      230400 or 260800\n"
    "  --timeout SECONDS   how long to wait for each reply (default 2; through the\n"
    "                      hub, 10 more for the hub's answer)\n"
    "  --no-verify         (set commands) only put the command on the line; by default\n"
    "                      the tool waits until the device shows it was done\n"
    "  --json              (status) print one JSON object\n"
    "  -h, --help          this text; COMMAND --help for one command\n"
    "  --version           the tool's version\n"
    "Every number (outputs, inputs, modes, rates, seconds, octets) is plain decimal\n"
    "without leading zeros. Messages go to standard error as \"hdmi-matrix: TEXT\".\n"
    "\n"
    "Environment:\n"
    "  HDMI_MATRIX_PORT  the port when --port is not given\n"
    "  HDMI_MATRIX_BAUD  the baud rate when --baud is not given\n"
    "  HDMI_MATRIX_HUB   the hub's URL when neither --port nor --hub is given\n"
    "  HDMI_MATRIX_TOKEN the hub's token; else the one the hub keeps for this user\n"
    "                    in ~/.config/hdmi-matrix/hub.token, if any\n"
    "\n"
    "Exit status:\n"
    "  0  done: the device shows it (with --no-verify: the command is on the line)\n"
    "  1  failed otherwise\n"
    "  2  bad usage, nothing sent (also: several ports listed and none chosen)\n"
    "  3  no port found, or the port cannot be opened; the hub cannot be\n"
    "     reached, turned the tool away, or has no line to the matrix\n"
    "  4  no reply in time\n"
    "  5  refused by the device: it answered ERROR or STANDBY, or its state\n"
    "     shows the old value\n"
    "  6  the port went away while in use (an adapter pulled), or the hub\n"
    "     closed the connection before it answered\n";

constexpr std::string_view kPorts =
    "Usage: hdmi-matrix ports\n"
    "Lists the serial ports the panel would offer, one a line: the virtual ports\n"
    "of running simulators first, then the machine's serial devices.\n";

// The JSON part is a sketch of the shape, not JSON that would parse: N, TEXT, BOOL and NAME stand
// for values, | separates alternatives and ... means more of the same. Scripts read these keys, so
// the sketch has to change together with what status prints.
constexpr std::string_view kStatus =
    "Usage: hdmi-matrix status [--json]\n"
    "Asks the device for its whole state and its name, then prints the routing\n"
    "(output <- input, 1-based), the EDID of each input, the network settings\n"
    "with the MAC address, the name and the power (on, off, or unknown: no status\n"
    "request tells it). --json prints one JSON object on one line:\n"
    "  {\"schema\":1, \"name\":TEXT, \"power\":\"on\"|\"off\"|\"unknown\",\n"
    "   \"routing\":[{\"output\":N,\"input\":N}...],\n"
    "   \"edid\":[{\"input\":N,\"mode\":N|null,\"modeName\":TEXT|null,\"options\":[NAME...]}...],\n"
    "   \"network\":{\"dhcp\":BOOL,\"ip\":TEXT,\"mask\":TEXT,\"gateway\":TEXT,\"dns\":TEXT,\"mac\":TEXT}}\n";

constexpr std::string_view kRoute =
    "Usage: hdmi-matrix route OUT IN [--no-verify]\n"
    "       hdmi-matrix route all IN [--no-verify]\n"
    "Routes input IN (1-8) to output OUT (1-8), or to every output, then reads the\n"
    "routing back and fails unless it shows the change (--no-verify: only send).\n";

constexpr std::string_view kNet =
    "Usage: hdmi-matrix net --ip A.B.C.D --mask A.B.C.D --gw A.B.C.D --dhcp on|off [--no-verify]\n"
    "Sets the device's address, subnet mask, gateway and DHCP; all four are needed.\n"
    "Octets are decimal without leading zeros. The settings are read back.\n";

// The 25 follows from the 50: a Chinese character takes two bytes in GBK and an ASCII one takes
// one, so 10 Chinese characters and 30 ASCII ones also fill the name.
constexpr std::string_view kName =
    "Usage: hdmi-matrix name\n"
    "       hdmi-matrix name TEXT [--no-verify]\n"
    "Prints the device name, or sets it to TEXT (at most 50 bytes in GBK, so up to\n"
    "25 Chinese characters). A name that holds what the device takes as the end or\n"
    "the start of a command (\" !\", \"@T\", \"@R\", \"#upper:\") or a control character\n"
    "is refused and nothing is sent. Put -- before a name that starts with -.\n"
    "The name is read back after it is set.\n";

// Promises the device's OK instead of a read-back, because no status request tells the power, as
// kStatus says.
constexpr std::string_view kPower =
    "Usage: hdmi-matrix power on|off [--no-verify]\n"
    "Switches the device on, or to standby, and waits for the device's OK.\n"
    "In standby the device refuses every other set command (exit status 5).\n";

constexpr std::string_view kRestart =
    "Usage: hdmi-matrix restart [--no-verify]\n"
    "Restarts the device; its settings are kept. It hears nothing for a moment.\n";

constexpr std::string_view kDefaults =
    "Usage: hdmi-matrix defaults [--no-verify]\n"
    "Restores the factory routing, EDID, network settings and name, waits for the\n"
    "device's OK and reads the whole state back.\n";

// The single quotes in the example matter: they keep the spaces inside one argument and stop an
// interactive shell from treating the ! as history expansion.
constexpr std::string_view kSend =
    "Usage: hdmi-matrix send TEXT [--no-verify]\n"
    "Sends TEXT to the device unchanged, in GBK, as one whole command (at most 127\n"
    "bytes, no control characters), e.g. send '@T 0F 01 !', and waits for the\n"
    "device's answer: ERROR or STANDBY is a refusal (exit status 5).\n";

// Returns an owned string, unlike the constants above, because its middle part is computed.
std::string EdidText()
{
    std::string text =
        "Usage: hdmi-matrix edid IN MODE [OPTION...] [--no-verify]\n"
        "Sets the EDID that input IN (1-8) presents: MODE by name or number, and the\n"
        "options to switch on; the others go off. At most one of 7.1CH, 5.1CH and\n"
        "2.0CH. The EDID is read back.\n\nModes and the options each allows:\n";
    for (int mode = 0; mode < EdidModeRules::kModeCount; ++mode) {
        // Pads so that names line up: two spaces, one digit and three spaces, or two spaces, two
        // digits and two spaces, both put the name at column 6 counted from 0.
        text += "  " + std::to_string(mode) + (mode < 10 ? "   " : "  ");
        text += std::string(EdidModeRules::ModeName(mode));
        // Fills the name out to 18 characters, so a five-character name gets 13 spaces. Names must
        // not exceed 18: the subtraction is unsigned, and a longer one would turn it into a huge
        // count that makes append throw.
        text.append(18 - EdidModeRules::ModeName(mode).size(), ' ');
        const std::uint8_t available = EdidModeRules::AvailableOptions(mode);
        // With no bit set the loop below adds nothing, so this word is all that follows the name.
        if (available == 0)
            text += "(none)";
        // Goes from the highest bit down to bit 0, which sets the order of the options on the
        // line. A mask of binary 101 gives option 2, a space, then option 0; bit 0 comes last and
        // so takes no space after it.
        for (int bit = EdidModeRules::kOptionCount - 1; bit >= 0; --bit)
            if ((available >> bit) & 1)
                text += std::string(EdidModeRules::OptionName(bit)) + (bit > 0 ? " " : "");
        text += '\n';
    }
    text += "Example: hdmi-matrix edid 1 1080P HDR 2.0CH\n";
    return text;
}

}  // namespace

std::string ToolHelp::Text(std::string_view topic)
{
    // A new command with fixed help needs its constant and an entry here; without the entry its
    // topic falls through to the general text.
    const std::pair<std::string_view, std::string_view> kTopics[] = {
        {"ports", kPorts}, {"status", kStatus}, {"route", kRoute},       {"net", kNet},   {"name", kName},
        {"power", kPower}, {"restart", kRestart}, {"defaults", kDefaults}, {"send", kSend},
    };
    // Kept out of the table because the table holds views, and a view of the string EdidText
    // returns would dangle once that temporary is gone.
    if (topic == "edid")
        return EdidText();
    for (const auto& [name, text] : kTopics)
        if (name == topic)
            return std::string(text);
    // Reached for the empty topic and for unknown ones alike, so a caller cannot tell from the
    // result that a topic was not found.
    return std::string(kTool);
}

std::string ToolHelp::Version()
{
    // The first operand has to be a std::string, since + does not join two plain literals.
    return std::string("hdmi-matrix ") + QUIL_VERSION + "\n";
}
