#pragma once
// The table of hdmi-matrix's commands against the simulator, shared by every
// way the tool reaches the device (a port, the hub's API): each command with
// the exact commands the device gets and the state it then holds, and each
// outcome with its exit status and words.

#include "ExitStatus.h"
#include "MatrixSimulator.h"

#include <functional>
#include <string>
#include <vector>

namespace toolcases {

using Log = std::vector<std::string>;

struct SetCase {
    const char* title;
    std::vector<std::string> args;
    Log sent;  // the command, then its read-back
    std::function<bool(const MatrixState&)> holds;
};

inline std::vector<SetCase> SetCases()
{
    return {
        {"route one", {"route", "5", "3"}, Log{"@T 11 02 !", "#upper:80/200"}, [](const MatrixState& s) { return s.routing[4] == 2; }},
        {"route all", {"route", "all", "6"}, Log{"@T 04 05 !", "#upper:80/200"},
         [](const MatrixState& s) { return s.routing == RoutingTable{5, 5, 5, 5, 5, 5, 5, 5}; }},
        {"edid", {"edid", "5", "4K2K@30", "HDR", "36Bit", "5.1CH", "3D"}, Log{"@T 15 01 a5 !", "#upper:80/300"},
         [](const MatrixState& s) { return s.edid[4] == EdidEntry{1, 0xA5}; }},
        {"net", {"net", "--ip", "10.1.2.3", "--mask", "255.255.0.0", "--gw", "10.1.0.1", "--dhcp", "on"},
         Log{"@T ip=10.1.2.3 mask=255.255.0.0 gw=10.1.0.1 dhcp=1 !", "#upper:80/100"},
         [](const MatrixState& s) {
             return s.net.ip == Ipv4Octets{10, 1, 2, 3} && s.net.mask == Ipv4Octets{255, 255, 0, 0}
                 && s.net.gw == Ipv4Octets{10, 1, 0, 1} && s.net.dhcp == 1;
         }},
        {"name in GBK", {"name", "会议室 2"}, Log{"@T 19 type=\xBB\xE1\xD2\xE9\xCA\xD2 2 !", "@R 19 !"},
         [](const MatrixState& s) { return s.name == "\xBB\xE1\xD2\xE9\xCA\xD2 2"; }},
        {"power off", {"power", "off"}, Log{"@T 0F 00 !"}, [](const MatrixState& s) { return !s.powerOn; }},
        {"power on", {"power", "on"}, Log{"@T 0F 01 !"}, [](const MatrixState& s) { return s.powerOn; }},
        {"free command", {"send", "@T 14 00 !"}, Log{"@T 14 00 !"}, [](const MatrixState& s) { return s.routing[7] == 0; }},
        {"restart keeps the settings", {"restart"}, Log{"@T 50 !"},
         [](const MatrixState& s) { return s.routing[7] == 0; }},
    };
}

// Stands in an expected error for the way's own words of a device that did not answer.
constexpr const char* kSilent = "{silent}";

struct OutcomeCase {
    const char* title;
    SimulatorFaults faults;
    bool powerOn;
    std::vector<std::string> args;
    ExitStatus status;
    std::string error;  // kSilent: the way's words for no answer
};

// What the tool says is what the device did: done only when the device shows
// it; refused and unanswered each with their own status and words.
inline std::vector<OutcomeCase> OutcomeCases()
{
    const std::string standby = "hdmi-matrix: the device is in standby and refused it; power it on first\n";
    return {
        {"done", {}, true, {"route", "5", "3"}, ExitStatus::Ok, ""},
        {"done: power on from standby", {}, false, {"power", "on"}, ExitStatus::Ok, ""},
        {"done: a free read", {}, true, {"send", "@R 19 !"}, ExitStatus::Ok, ""},
        {"refused in standby: route", {}, false, {"route", "5", "3"}, ExitStatus::Refused, standby},
        {"refused in standby: name", {}, false, {"name", "Hall"}, ExitStatus::Refused, standby},
        {"refused in standby: defaults", {}, false, {"defaults"}, ExitStatus::Refused, standby},
        {"refused: ERROR", {}, true, {"send", "@T 99 !"}, ExitStatus::Refused,
         "hdmi-matrix: the device refused it (it answered ERROR)\n"},
        {"ignored by the device", {.ignoreSets = true}, true, {"edid", "2", "1080P"}, ExitStatus::Refused,
         "hdmi-matrix: the device did not take it: input 2 has EDID mode 2 options 02\n"},
        {"ignored by the device: network", {.ignoreSets = true}, true,
         {"net", "--ip", "10.0.0.2", "--mask", "255.0.0.0", "--gw", "10.0.0.1", "--dhcp", "off"}, ExitStatus::Refused,
         "hdmi-matrix: the device did not take it: ip 192.168.1.200 mask 255.255.255.0 gateway 192.168.1.1 dhcp off\n"},
        {"no answer", {.silent = true}, true, {"--timeout", "0.3", "route", "5", "3"}, ExitStatus::DeviceSilent, kSilent},
        {"no answer: power", {.silent = true}, true, {"--timeout", "0.3", "power", "off"}, ExitStatus::DeviceSilent,
         kSilent},
        {"not confirmed, as asked", {.silent = true}, true, {"--no-verify", "route", "5", "3"}, ExitStatus::Ok, ""},
    };
}

// The expected error with the way's own words for no answer in place.
inline std::string Expected(const OutcomeCase& c, const std::string& silent)
{
    return c.error == kSilent ? silent : c.error;
}

}  // namespace toolcases
