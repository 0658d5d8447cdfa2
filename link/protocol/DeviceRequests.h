#pragma once
// Every request a front end can make of the matrix, built from plain values:
// the tool turns its words into these values, the hub its JSON, and the rules
// live here alone. Each builder gives the request (exact commands, read-back,
// check) or the Refusal that names the field at fault. A value a front end
// could not read at all (a word that is no number) is handed over as one out
// of range, so the refusal has one wording everywhere.

#include "DeviceRequest.h"
#include "DottedQuad.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

template <typename T>
using Checked = std::variant<T, Refusal>;

// An input's EDID as chosen: the mode and the option bits.
using EdidChoice = EdidEntry;

class DeviceRequests {
public:
    // output 1 to 8, or nothing for every output; input 1 to 8.
    static Checked<DeviceRequest> Route(std::optional<int> output, int input);
    // mode: a mode's name or its number 0 to 11; options by name.
    static Checked<DeviceRequest> Edid(int input, std::string_view mode, std::span<const std::string> options);
    // Addresses as text a.b.c.d.
    static Checked<DeviceRequest> Network(std::string_view ip, std::string_view mask, std::string_view gateway,
                                          bool dhcp);
    static Checked<DeviceRequest> Name(std::string_view utf8Name);
    // Unknown is refused: it is no command.
    static Checked<DeviceRequest> Power(PowerState power);
    static DeviceRequest Defaults();
    static DeviceRequest Restart();
    // No command: the whole state (routing, EDID, network, name) read again.
    static DeviceRequest ReadAll();
    // One whole command of the device's, nothing more.
    static Checked<DeviceRequest> FreeCommand(std::string_view utf8Text);
    // A stored scene: the routing and EDID it wants, the commands planned from
    // the state when its turn comes.
    static DeviceRequest Scene(const std::array<std::optional<int>, 8>& routing,
                               const std::array<std::optional<EdidChoice>, 8>& edid,
                               std::function<std::vector<std::string>(const DeviceSnapshot&)> plan);

    // The EDID rules alone (a stored preset holds choices too): a mode the
    // device knows, only options that mode allows, one audio channel at most.
    // Fields are "mode", "options[i]" and "options".
    static Checked<EdidChoice> CheckEdid(std::string_view mode, std::span<const std::string> options);
    // Why a device name cannot be sent (empty, not GBK, too long, holding a
    // command marker or a control character); nothing when it can.
    static std::optional<Refusal> CheckName(std::string_view utf8Name);

    // Why bytes, as they would go on the line, are not one whole command of
    // the device's (a status request in one of its four forms, or "@T"/"@R"
    // up to " !" with no marker or control character between); nothing when
    // they are. A free command keeps to it, and so may a port that shares the line.
    static std::optional<std::string> CommandFault(std::string_view bytes);

    // The 1-based input a routing byte of the device's names.
    static int InputOf(std::uint8_t routingByte);
    // What the device shows where it differs from the wanted routing or EDID.
    static std::optional<std::string> RoutingMismatch(const std::array<std::optional<int>, 8>& wanted,
                                                      const DeviceSnapshot& state);
    static std::optional<std::string> EdidMismatch(const std::array<std::optional<EdidChoice>, 8>& wanted,
                                                   const DeviceSnapshot& state);
};
