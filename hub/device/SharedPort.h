#pragma once
// The hub's line shared with programs that expect a serial port (the panel,
// hdmi-matrix): a pseudo-terminal published in the per-user port folder, as
// the simulator publishes its own (ttyHUB0, ...). Each whole command a client
// writes goes to the device as one job of the link, so it never interleaves
// with the hub's own commands; everything the device sends reaches the client
// as it would from the device itself, while a client has the port open.
// A client's exclusive open and lock work as on a real port: the terminal's
// slave end is the client's alone, and at its last close the port forgets
// its exclusive mode and unread bytes.
//
// Nothing a client writes is lost to a full queue: at most kInFlightLimit of
// its commands wait in the link's queue at once, and while that many wait
// the port is not read, so the client's writes are held back as on a real
// line. A command the API would refuse (bytes that are not one whole command
// of the device's: control bytes or a marker inside, a status request other
// than the four) is not passed on, and the log says so.

#include "CommandReader.h"
#include "MatrixLink.h"
#include "PtyPort.h"

#include <chrono>
#include <deque>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

class SharedPort {
public:
    static constexpr const char* kDefaultPrefix = "ttyHUB";
    // The client's commands in the link's queue at once; the rest of the queue stays the API's.
    static constexpr std::size_t kInFlightLimit = 8;
    // How soon a command the link turned away (its queue full of others') is offered again.
    static constexpr std::chrono::milliseconds kBusyRetry{50};

    // scope: the folder the port is published in (System: the hub run as a system service).
    explicit SharedPort(MatrixLink& link, VirtualPortDirectory::Scope scope = VirtualPortDirectory::Scope::User);
    ~SharedPort();
    SharedPort(const SharedPort&) = delete;
    SharedPort& operator=(const SharedPort&) = delete;

    // Publishes the port (an empty name: the first free ttyHUBn) and starts
    // passing commands on. False with the reason in error.
    bool Open(const std::string& name, std::string& error);
    // Stops passing on and removes the port; call it while the link still lives.
    void Close();
    std::string Name() const;

    // Why a client's whole command must not reach the device now (an output it
    // routes is locked), asked on the port's thread; nothing lets it pass.
    using Gate = std::function<std::optional<std::string>(std::string_view command)>;
    // Before Open.
    void SetGate(Gate gate) { gate_ = std::move(gate); }

    // The device's bytes, for the client (from the link's thread, through
    // SharedPorts, which listens for all ports); lost while nobody has the
    // port open, as on a cable with nothing at its end.
    void Deliver(std::span<const std::uint8_t> bytes);

    // The client's commands in the link's queue, and the wake-up of the
    // worker when one leaves it; shared with the jobs, which may outlive the port.
    struct Flow;

private:
    enum class Handed { Queued, Busy, Dropped };
    void Run(std::stop_token stop);
    // Hands the waiting commands to the link while there is room; true when one was turned away busy.
    bool HandOn();
    Handed Forward(const ReceivedCommand& command);

    MatrixLink& link_;
    mutable std::mutex lock_;  // guards port_
    PtyPort port_;
    CommandReader reader_;  // worker only
    std::deque<ReceivedCommand> waiting_;  // worker only: read, not yet in the link's queue
    std::shared_ptr<Flow> flow_;
    Gate gate_;
    int stopFd_ = -1;
    std::jthread worker_;
};
