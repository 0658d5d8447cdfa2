#pragma once
// The flags through which the parser tells the connection threads, the timers
// and the pages that a part of the snapshot has been refreshed. A flag is raised
// after the data it announces is stored (release) and tested before that data
// is read (acquire).

#include <atomic>

class ConnectionFlags {
public:
    class Flag {
    public:
        void Raise() { value_.store(true, std::memory_order_release); }
        void Lower() { value_.store(false, std::memory_order_release); }
        bool IsRaised() const { return value_.load(std::memory_order_acquire); }

    private:
        std::atomic<bool> value_{false};
    };

    Flag nameReady;       // decoded, not yet shown by the automatic path
    Flag routingReady;
    Flag edidReady;
    Flag netReady;
    Flag nameReplied;     // decoded since the last manual refresh was shown
    Flag routingReplied;
    Flag edidReplied;
    Flag netReplied;
    Flag stopRequested;   // the connection's threads end at their next test
    Flag initialDataDone; // the first whole snapshot has been shown

    // Connect starts every connection from all ten flags lowered.
    void LowerAll();

};
