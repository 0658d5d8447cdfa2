#pragma once
// What the simulated matrix remembers: the routing of its eight outputs, the
// EDID setting of its eight inputs, its network settings, its name and whether
// it is powered on. Set commands received on the serial line are applied here.

#include "DeviceSnapshot.h"

#include <cstdint>
#include <string>
#include <string_view>

// What the device makes of one set or read command.
enum class CommandOutcome {
    Applied,   // the state now reflects the command
    Refused,   // not a command this device knows, or an argument out of range
    Standby,   // a video or settings command while the power is off
    Restart,   // accepted; the device restarts (the simulator plays that part)
};

struct MatrixState {
    RoutingTable routing{};  // entry k: 0-based input carried by output k+1
    EdidTable edid{};        // entry k: mode and option bits of input k+1
    NetInfoRecord net{};
    std::string name;        // raw bytes as received (GBK from the panel)
    bool powerOn = true;

    static MatrixState FactoryDefaults();

    // Applies one "@T ... !" command text (the whole text, "@T" to "!").
    CommandOutcome Apply(std::string_view command);

    // Several lines of plain text for the simulator's console.
    std::string Describe() const;

    bool operator==(const MatrixState& other) const = default;
};

namespace sim {

// Longest name the device keeps: what the panel's name buffer can hold.
inline constexpr std::size_t kMaxNameBytes = protocol::kDeviceNameSize - 1;

// Two-character port codes of the set commands; index = 0-based output/input.
inline constexpr std::string_view kOutputCodes[] = {"00", "01", "02", "03", "11", "12", "13", "14"};
inline constexpr std::string_view kAllOutputsCode = "04";
inline constexpr std::string_view kInputCodes[] = {"00", "01", "02", "03", "04", "05", "06", "07"};
inline constexpr std::string_view kEdidInputCodes[] = {"05", "06", "07", "08", "15", "16", "17", "18"};

}  // namespace sim
