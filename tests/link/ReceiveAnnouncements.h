#pragma once
// Stands in for the main window as the serial channel's notify target: counts
// the channel's announcements of received bytes and keeps the time of the
// latest, so a test or benchmark can wait for the next one and then read the
// chunk as the window would. Plain C++, for the core's tests and benchmarks.

#include "MySerialPortComm.h"
#include "Protocol.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

class ReceiveAnnouncements {
public:
    using Clock = std::chrono::steady_clock;

    NotificationSink Sink()
    {
        return {[this](int message, std::uintptr_t, std::intptr_t) {
                    if (message != protocol::WM_COMM_RECEIVE)
                        return;
                    std::lock_guard hold(lock_);
                    last_ = Clock::now();
                    ++count_;
                    posted_.notify_all();
                },
                [] { return true; }};
    }

    int Count()
    {
        std::lock_guard hold(lock_);
        return count_;
    }

    // Waits for an announcement after the first `seen` of them; when, if
    // given, gets the time of the latest one.
    bool WaitPast(int seen, std::chrono::milliseconds timeout, Clock::time_point* when = nullptr)
    {
        std::unique_lock hold(lock_);
        if (!posted_.wait_for(hold, timeout, [&] { return count_ > seen; }))
            return false;
        if (when != nullptr)
            *when = last_;
        return true;
    }

    // Waits for the next announcement that nobody has taken yet, and takes
    // every one that has come so far: one read handles them all.
    bool TakeNext(std::chrono::milliseconds timeout)
    {
        std::unique_lock hold(lock_);
        if (!posted_.wait_for(hold, timeout, [&] { return count_ > taken_; }))
            return false;
        taken_ = count_;
        return true;
    }

private:
    std::mutex lock_;
    std::condition_variable posted_;
    Clock::time_point last_;
    int count_ = 0;
    int taken_ = 0;
};
