/*
 * Resets the flags for a new connection and lets threads sleep until some flag is raised, by
 * counting raises under one lock.
 */
#include "ConnectionFlags.h"

void ConnectionFlags::LowerAll()
{
    for (Flag* flag : {&nameReady, &routingReady, &edidReady, &netReady, &nameReplied, &routingReplied, &edidReplied,
                       &netReplied})
        flag->Lower();
    stopRequested.Lower();
    initialDataDone.Lower();
}

std::uint64_t ConnectionFlags::Raises() const
{
    std::lock_guard hold(raiseLock_);
    return raises_;
}

bool ConnectionFlags::WaitForRaise(std::uint64_t seen, std::stop_token stop, std::chrono::milliseconds timeout) const
{
    std::unique_lock hold(raiseLock_);
    // The count is compared before sleeping, so a raise since seen was read returns true at once;
    // a timeout or stop without one gives false.
    return raised_.wait_for(hold, stop, timeout, [&] { return raises_ != seen; });
}

bool ConnectionFlags::WaitForRaise(std::uint64_t seen, std::stop_token stop) const
{
    std::unique_lock hold(raiseLock_);
    return raised_.wait(hold, stop, [&] { return raises_ != seen; });
}

void ConnectionFlags::CountRaise()
{
    {
        std::lock_guard hold(raiseLock_);
        ++raises_;
    }
    raised_.notify_all();
}
