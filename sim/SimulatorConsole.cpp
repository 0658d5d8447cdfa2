/*
 * Turns one typed line into an action on the simulator and the text to print for it. A front-panel
 * line is first rewritten as an "@T ... !" set command and applied to the matrix state; a line
 * that gives no such command goes on to the fault, port and query commands. Faults are changed on
 * a copy that is handed back whole. The port name is remembered when the port is pulled, so that a
 * later plug asks for the same name at the same baud rate.
 */
#include "SimulatorConsole.h"

#include "GbkCodec.h"

#include <charconv>
#include <optional>
#include <sstream>
#include <vector>

namespace {

std::vector<std::string> Words(std::string_view line)
{
    // Braces, because with parentheses this would declare a function instead of a stream.
    std::istringstream stream{std::string(line)};
    std::vector<std::string> words;
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

// The whole word must be the number: from_chars stops at the first character it can't use, so
// "12x" fails on end, and "0x21" fails even in base 16. A minus sign is not taken for an unsigned
// value.
std::optional<unsigned> Number(const std::string& word, unsigned low, unsigned high, int base = 10)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    if (word.empty() || error != std::errc() || end != word.data() + word.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// A number from 1 to 8, as the front panel numbers outputs and inputs; 0-based back.
std::optional<std::size_t> Port(const std::string& word)
{
    const auto value = Number(word, 1, 8);
    return value ? std::optional<std::size_t>(*value - 1) : std::nullopt;
}

// The masks keep the low eight bits: 11 gives "0b" and 0x2B gives "2b".
std::string TwoHex(unsigned value)
{
    constexpr char kDigits[] = "0123456789abcdef";
    return {kDigits[(value >> 4) & 0xF], kDigits[value & 0xF]};
}

// The set command the front-panel line stands for, or "" when it is not one.
std::string SetCommandFor(const std::vector<std::string>& w, std::string_view line)
{
    // Tested before the general route form, which would try to read "all" as an output number.
    if (w.size() == 3 && w[0] == "route" && w[1] == "all") {
        if (const auto in = Port(w[2]))
            return "@T " + std::string(sim::kAllOutputsCode) + " " + std::string(sim::kInputCodes[*in]) + " !";
    } else if (w.size() == 3 && w[0] == "route") {
        const auto out = Port(w[1]), in = Port(w[2]);
        if (out && in)
            return "@T " + std::string(sim::kOutputCodes[*out]) + " " + std::string(sim::kInputCodes[*in]) + " !";
    } else if (w.size() == 4 && w[0] == "edid") {
        const auto in = Port(w[1]);
        // MODE is typed in decimal but sent in hex, while OPTIONS is hex both ways: "edid 2 11 2B"
        // ends in " 0b 2b !".
        const auto mode = Number(w[2], 0, protocol::kEdidModeCount - 1);
        const auto options = Number(w[3], 0, 0xFF, 16);
        if (in && mode && options)
            return "@T " + std::string(sim::kEdidInputCodes[*in]) + " " + TwoHex(*mode) + " " + TwoHex(*options) + " !";
    } else if (w.size() == 5 && w[0] == "net" && (w[4] == "0" || w[4] == "1")) {
        // The three addresses go in as typed; what Apply makes of them decides between "ok" and
        // "refused".
        return "@T ip=" + w[1] + " mask=" + w[2] + " gw=" + w[3] + " dhcp=" + w[4] + " !";
    } else if (w.size() >= 2 && w[0] == "name") {
        // The device keeps names in GBK, as the panel writes them; the console
        // is typed in UTF-8.
        const std::size_t start = line.find_first_not_of(' ', line.find("name") + 4);
        // Cut from the raw line, not from the words, so that repeated spaces inside a name
        // survive. The second word guarantees that start is found.
        const std::optional<std::string> gbk = GbkCodec::Encode(line.substr(start));
        if (gbk)
            return "@T 19 type=" + *gbk + " !";
    } else if (w.size() == 2 && w[0] == "power" && (w[1] == "on" || w[1] == "off")) {
        return w[1] == "on" ? "@T 0F 01 !" : "@T 0F 00 !";
    } else if (w.size() == 1 && w[0] == "defaults") {
        return "@T 51 !";
    }
    // A known verb with a bad argument ends here too, so "route 9 1" is answered like any line
    // that is not understood.
    return {};
}

}  // namespace

SimulatorConsole::SimulatorConsole(MatrixSimulator& simulator, unsigned baud)
    : simulator_(simulator), baud_(baud), lastName_(simulator.PortName())
{
}

const char* SimulatorConsole::Help()
{
    // The fault names stand here, in SetFault and in main's usage text; a new one has to be added
    // to all three.
    return "front panel (the device reports the change unprompted):\n"
           "  route OUT IN | route all IN       outputs and inputs 1-8\n"
           "  edid IN MODE OPTIONS              MODE 0-11, OPTIONS hex 00-ff\n"
           "  net IP MASK GW DHCP               DHCP 0 or 1\n"
           "  name TEXT | power on|off | defaults\n"
           "faults:\n"
           "  fault checksum|split|noise|silence|nolf|flood|ignoreSets [on|off]   fault none\n"
           "  hangup (the port disappears) | plug (it comes back)\n"
           "other: state | log | help | quit\n";
}

bool SimulatorConsole::SetFault(SimulatorFaults& faults, std::string_view name, bool on)
{
    // Here the on argument plays no part: "fault none off" clears the faults as well.
    if (name == "none")
        faults = SimulatorFaults{};
    else if (name == "checksum")
        faults.badChecksum = on;
    else if (name == "split")
        faults.splitReplies = on;
    else if (name == "noise")
        faults.noise = on;
    else if (name == "silence")
        faults.silent = on;
    else if (name == "nolf")
        faults.nameWithoutLineFeed = on;
    else if (name == "flood")
        faults.flood = on;
    else if (name == "ignoreSets")
        faults.ignoreSets = on;
    else
        return false;
    return true;
}

std::string SimulatorConsole::FrontPanel(const std::string& command)
{
    CommandOutcome outcome = CommandOutcome::Refused;
    // The lambda sets outcome by reference and the switch reads it straight after, so this relies
    // on the callback having run by the time the call returns.
    simulator_.FrontPanel([&](MatrixState& state) { outcome = state.Apply(command); });
    switch (outcome) {
    case CommandOutcome::Applied:
        return "ok\n";
    case CommandOutcome::Standby:
        return "the device is off: only power on works\n";
    default:
        return "refused: " + command + "\n";
    }
}

std::string SimulatorConsole::Execute(std::string_view line)
{
    const std::vector<std::string> w = Words(line);
    if (w.empty())
        return {};
    if (const std::string command = SetCommandFor(w, line); !command.empty())
        return FrontPanel(command);
    if (w[0] == "fault" && (w.size() == 2 || w.size() == 3)) {
        const bool on = w.size() == 2 || w[2] == "on";
        if (w.size() == 3 && w[2] != "on" && w[2] != "off")
            return "fault NAME on|off\n";
        // Changed on a copy, so an unknown name leaves the simulator's faults as they were.
        SimulatorFaults faults = simulator_.Faults();
        if (!SetFault(faults, w[1], on))
            return "unknown fault: " + w[1] + "\n";
        simulator_.SetFaults(faults);
        return "ok\n";
    }
    if (w.size() == 1 && w[0] == "hangup") {
        // An unplugged port has no name to remember; the one it was plugged in under stays.
        if (!simulator_.IsRunning())
            return "already unplugged\n";
        lastName_ = simulator_.PortName();
        simulator_.Stop();
        return "port gone\n";
    }
    if (w.size() == 1 && w[0] == "plug") {
        if (simulator_.IsRunning())
            return "already plugged in\n";
        std::string error;
        if (!simulator_.Start(lastName_, baud_, &error))
            return error + "\n";
        // The same two fields as main prints at start-up, so whoever reads the output gets the
        // terminal path for the new connection.
        return simulator_.PortName() + " " + simulator_.SlavePath() + "\n";
    }
    if (w.size() == 1 && w[0] == "state")
        return simulator_.State().Describe();
    if (w.size() == 1 && w[0] == "log") {
        std::string text;
        for (const std::string& command : simulator_.CommandLog())
            text += command + "\n";
        return text;
    }
    if (w.size() == 1 && w[0] == "help")
        return Help();
    if (w.size() == 1 && w[0] == "quit") {
        // Only a flag: main checks it before each further line and then shuts down in its own
        // order.
        quit_ = true;
        return {};
    }
    return "not understood (try help): " + std::string(line) + "\n";
}
