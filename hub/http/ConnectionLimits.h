#pragma once
// Which connections the hub's HTTP side holds at once, so that idle or slow
// clients cannot lock out the rest: at most `total` in all, `perAddress`
// from one client address, and `loopbackReserve` of the total kept for
// clients on this machine. When a new connection would pass a cap, the
// connection in that cap that has waited longest for a request (an idle
// keep-alive, or one that sends its head or its body slowly) gives way, as the
// well-known servers reuse their idle connections; when none is waiting,
// the new one is refused. Used from the event loop's thread only.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

class ConnectionLimits {
public:
    struct Caps {
        std::size_t total = 128;
        std::size_t perAddress = 32;
        std::size_t loopbackReserve = 16;  // of total, only for loopback clients
    };
    struct Admission {
        bool admitted = false;
        std::optional<std::uint64_t> evicted;  // the connection to close first
    };

    explicit ConnectionLimits(Caps caps);

    // A new connection, which counts as waiting for its first request; the
    // evicted one, if any, is already forgotten.
    Admission Admit(std::uint64_t id, const std::string& address, bool loopback);
    // Whether a connection waits for a request's head or body (and may give way).
    void SetWaiting(std::uint64_t id, bool waiting);
    void Remove(std::uint64_t id);
    std::size_t Count() const { return connections_.size(); }

private:
    struct Connection {
        std::string address;
        bool loopback = false;
        bool waiting = true;
        std::uint64_t waitingSince = 0;  // order in which connections began to wait
    };
    enum class Scope { Address, BeyondLoopback, All };

    std::optional<std::uint64_t> OldestWaiting(Scope scope, const std::string& address) const;

    Caps caps_;
    std::map<std::uint64_t, Connection> connections_;
    std::map<std::string, std::size_t> perAddress_;
    std::size_t beyondLoopback_ = 0;
    std::uint64_t clock_ = 0;
};
