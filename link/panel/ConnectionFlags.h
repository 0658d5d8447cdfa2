#pragma once
// The flags through which the parser tells the connection threads, the timers
// and the pages that a part of the snapshot has been refreshed. A flag is raised
// after the data it announces is stored (release) and tested before that data
// is read (acquire). A thread can sleep until some flag is raised.
// Which flags belong to which kind of data, and what raises and lowers them,
// is in the panel's columns of the kinds' table (PanelKinds.h).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

class ConnectionFlags {
public:
    class Flag {
    public:
        explicit Flag(ConnectionFlags& owner) : owner_(owner) {}
        void Raise()
        {
            value_.store(true, std::memory_order_release);
            owner_.CountRaise();
        }
        void Lower() { value_.store(false, std::memory_order_release); }
        bool IsRaised() const { return value_.load(std::memory_order_acquire); }

    private:
        ConnectionFlags& owner_;
        std::atomic<bool> value_{false};
    };

    ConnectionFlags() = default;
    ConnectionFlags(const ConnectionFlags&) = delete;
    ConnectionFlags& operator=(const ConnectionFlags&) = delete;

    // The ready and replied flags of each kind of data; PanelKinds points at them.
    Flag nameReady{*this};       // decoded, not yet shown by the automatic path
    Flag routingReady{*this};
    Flag edidReady{*this};
    Flag netReady{*this};
    Flag nameReplied{*this};     // decoded since the last manual refresh was shown
    Flag routingReplied{*this};
    Flag edidReplied{*this};
    Flag netReplied{*this};
    // Raised at Disconnect and at the end of the run, so it tells that the
    // connection was ended. The connection's threads do not test it: each
    // ends on the stop token of its own connection.
    Flag stopRequested{*this};
    Flag initialDataDone{*this}; // the first whole snapshot has been shown

    // Connect starts every connection from all ten flags lowered.
    void LowerAll();

    // How many raises there have been; read it before testing the flags, then
    // wait with it, so a raise in between is never slept through.
    std::uint64_t Raises() const;
    // Sleeps until a flag is raised after `seen` was read, the stop is
    // requested or the time is up. True when a raise woke it.
    bool WaitForRaise(std::uint64_t seen, std::stop_token stop, std::chrono::milliseconds timeout) const;
    bool WaitForRaise(std::uint64_t seen, std::stop_token stop) const;

private:
    void CountRaise();

    mutable std::mutex raiseLock_;
    mutable std::condition_variable_any raised_;
    std::uint64_t raises_ = 0;  // under raiseLock_
};
