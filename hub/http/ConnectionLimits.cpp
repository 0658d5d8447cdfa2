/*
 * Keeps the books on who is connected and picks who must go when a cap is reached. Admit finds the
 * cap in the way, asks OldestWaiting for a connection within it, and enters the new one in three
 * places that must agree: the connection, the count for its address and the count beyond loopback.
 * Remove undoes all three, and SetWaiting decides who may be picked. No socket is touched here;
 * closing the evicted one is left to the caller.
 */
#include "ConnectionLimits.h"

ConnectionLimits::ConnectionLimits(Caps caps) : caps_(caps) {}

ConnectionLimits::Admission ConnectionLimits::Admit(std::uint64_t id, const std::string& address, bool loopback)
{
    const auto count = perAddress_.find(address);
    const std::size_t fromAddress = count == perAddress_.end() ? 0 : count->second;
    // With the default caps this is 128 - 16 = 112; a reserve as large as the total gives 0
    // instead of wrapping round, as the sizes are unsigned.
    const std::size_t beyondCap = caps_.total > caps_.loopbackReserve ? caps_.total - caps_.loopbackReserve : 0;
    // The narrowest cap passed decides who gives way; since the caps nest
    // (an address within its side of loopback, that within all), one
    // connection that gives way there makes room in every cap.
    std::optional<Scope> full;
    if (fromAddress >= caps_.perAddress)
        full = Scope::Address;
    else if (!loopback && beyondLoopback_ >= beyondCap)
        full = Scope::BeyondLoopback;
    else if (connections_.size() >= caps_.total)
        full = Scope::All;

    Admission admission;
    if (full) {
        admission.evicted = OldestWaiting(*full, address);
        if (!admission.evicted)
            return admission;
        Remove(*admission.evicted);
    }
    connections_[id] = Connection{address, loopback, true, ++clock_};
    ++perAddress_[address];
    if (!loopback)
        ++beyondLoopback_;
    admission.admitted = true;
    return admission;
}

void ConnectionLimits::SetWaiting(std::uint64_t id, bool waiting)
{
    const auto found = connections_.find(id);
    if (found == connections_.end() || found->second.waiting == waiting)
        return;
    found->second.waiting = waiting;
    // The clock is a count, not a time: each start of waiting takes the next number, so the lowest
    // has waited longest.
    if (waiting)
        found->second.waitingSince = ++clock_;
}

void ConnectionLimits::Remove(std::uint64_t id)
{
    const auto found = connections_.find(id);
    if (found == connections_.end())
        return;
    const auto count = perAddress_.find(found->second.address);
    // An address with no connection left loses its entry, so the map never outgrows the
    // connections.
    if (--count->second == 0)
        perAddress_.erase(count);
    if (!found->second.loopback)
        --beyondLoopback_;
    connections_.erase(found);
}

std::optional<std::uint64_t> ConnectionLimits::OldestWaiting(Scope scope, const std::string& address) const
{
    std::optional<std::uint64_t> oldest;
    std::uint64_t since = 0;
    for (const auto& [id, connection] : connections_) {
        if (!connection.waiting)
            continue;
        if (scope == Scope::Address && connection.address != address)
            continue;
        if (scope == Scope::BeyondLoopback && connection.loopback)
            continue;
        if (!oldest || connection.waitingSince < since) {
            oldest = id;
            since = connection.waitingSince;
        }
    }
    return oldest;
}
