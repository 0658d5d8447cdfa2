#pragma once
// A request to the matrix as every front end hands it over: the exact commands,
// the parts of the state to read back afterwards, and how to tell whether the
// device carried it out. DeviceRequests builds them from plain values, or
// refuses the values with one wording for every front end.

#include "DeviceSnapshot.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Why values were refused before anything was sent: the field at fault (as the
// JSON API names it) and the words that follow it, "input must be ...".
struct Refusal {
    std::string field;
    std::string message;

    std::string Text() const { return field + " " + message; }
    bool operator==(const Refusal&) const = default;
};

// The parts of the state read back after a request's commands.
enum class ReadBack : unsigned { None = 0, Routing = 1, Edid = 2, Net = 4, Name = 8 };
constexpr ReadBack operator|(ReadBack a, ReadBack b)
{
    return static_cast<ReadBack>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool Has(ReadBack set, ReadBack part)
{
    return (static_cast<unsigned>(set) & static_cast<unsigned>(part)) != 0;
}

// The parts of the state a request sets. Requests sent back to back and read
// back together must set none in common, or one's read-back would show the
// other's work.
struct StateParts {
    std::uint8_t outputs = 0;  // routing, bit n for output n + 1
    std::uint8_t inputs = 0;   // EDID, bit n for input n + 1
    bool net = false;
    bool name = false;

    bool Empty() const { return outputs == 0 && inputs == 0 && !net && !name; }
    bool Overlaps(const StateParts& other) const
    {
        return (outputs & other.outputs) != 0 || (inputs & other.inputs) != 0 || (net && other.net)
            || (name && other.name);
    }
};

// What a front end knows of the device's power: the status requests do not
// tell it, so it is known only from a power command the device confirmed, or
// from a refusal that only a device in standby gives.
enum class PowerState { Unknown, On, Off };

// What shows that the device carried a request out.
enum class Confirmation {
    State,            // the read-back shows what was asked (mismatch finds nothing)
    Acknowledgement,  // the device answers OK (power, restart, defaults: no status shows them)
    Reply,            // any answer: a free command may be a request or a set
};

struct DeviceRequest {
    // The commands, in order. A plan, when there is one, works them out from
    // the state as it is when the request's turn comes (a preset sends the fewest).
    std::vector<std::string> commands;
    std::function<std::vector<std::string>(const DeviceSnapshot&)> plan;
    ReadBack readBack = ReadBack::None;
    Confirmation confirmation = Confirmation::State;
    // For Confirmation::State: what the device shows where it differs from the
    // request ("output 5 shows input 5"), nothing when it shows the request.
    std::function<std::optional<std::string>(const DeviceSnapshot&)> mismatch;
    // The power the device is in once the request is done (power on and off).
    std::optional<PowerState> power;
    // What its commands set; empty when that is not known (it then goes out alone).
    StateParts sets;

    std::vector<std::string> CommandsFor(const DeviceSnapshot& state) const { return plan ? plan(state) : commands; }
};

// How a request ended, in every front end: HTTP 200/409/504/503, the tool's
// exit statuses, MQTT's error topic.
enum class RequestOutcome {
    Done,      // the device shows it (or, unconfirmed, its commands are on the line)
    Refused,   // the device answered ERROR or STANDBY, or its state shows the old value
    NoAnswer,  // nothing within the reply limit
    Offline,   // no line to the device, or it went away
};
