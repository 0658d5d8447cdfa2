#pragma once
// The hub's side of the device: the state as last read, whether the line is
// up, and a queue of jobs that go out one after another on the one line, so
// that no two commands ever interleave. The real link runs on its own thread;
// tests put a fake in its place.

#include "DeviceRequest.h"
#include "RequestRunner.h"
#include "DeviceSnapshot.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// What the link knows now.
struct LinkState {
    DeviceSnapshot snapshot;
    bool known = false;      // the whole state has been read at least once
    bool connected = false;  // the line is up and the whole state is in
    std::string port;
    std::chrono::system_clock::time_point since{};  // when connected last changed
    std::string lastError;                         // why the line is down now; empty while it is up
    std::string lastFailure;                       // the last error, kept after the line came back
    std::chrono::system_clock::time_point lastFailureAt{};  // when lastFailure happened
    PowerState power = PowerState::Unknown;         // from confirmed power commands and standby refusals
    std::uint64_t version = 0;                     // goes up with every change of the above
};

struct LinkJob {
    // The commands (worked out on the link's thread from the state as it is
    // when the job's turn comes), what to read back and how the device shows
    // it carried them out.
    DeviceRequest request;
    // The caller hears once the device has shown the outcome; without, once
    // the commands are on the line, and nothing is read back.
    bool confirm = true;
    // A command from a client that shares the line may change anything: the
    // whole state is asked for again once the line has been quiet a moment.
    bool refreshSoon = false;
};

class MatrixLink {
public:
    // The session's one result: done, refused, no answer or offline (busy
    // when too many jobs wait), with the commands sent, the state after the
    // read-back (or as it was) and the power as the hub knows it afterwards.
    using Done = std::function<void(RequestResult)>;

    virtual ~MatrixLink() = default;
    virtual LinkState State() const = 0;
    // Queues the job. done runs once the device has shown the outcome (or,
    // unconfirmed, once the commands are on the line), on the link's thread;
    // at once with Offline while the line is down (busy when too many wait),
    // and with Offline for every queued job when it goes down.
    virtual void Submit(LinkJob job, Done done) = 0;
    // Called (on the link's thread) after every change of State(); for live pages.
    virtual void OnChange(std::function<void()> changed) = 0;
    // Called (on the link's thread) with every byte the device sends, as it comes.
    virtual void OnBytes(std::function<void(std::span<const std::uint8_t>)> received) = 0;
};
