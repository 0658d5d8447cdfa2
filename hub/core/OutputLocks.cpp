/*
 * Keeps one optional owner per output behind a mutex, and answers with a reason when another owner
 * is in the way or with nothing when the call may go on. Lock, Unlock and Force change an entry
 * under the mutex but call changed_ only after releasing it: the service's callback copies the
 * table through Locks(), which takes the same non-recursive mutex. RoutedOutputs turns a command
 * into the bit mask that Refusal checks against the table.
 */
#include "OutputLocks.h"

#include "CommandSet.h"
#include "HubLog.h"

std::string LockOwner::Text() const
{
    return kind == Kind::Address ? id + " (Videohub)" : id;
}

std::optional<std::string> OutputLocks::Lock(int output, const LockOwner& owner)
{
    if (!Valid(output))
        return "output must be a whole number from 1 to 8";
    {
        std::lock_guard hold(mutex_);
        auto& entry = locks_[static_cast<std::size_t>(output - 1)];
        // Owners compare by kind and id, so a name spelled like an address is still another owner.
        if (entry && *entry != owner)
            return "output " + std::to_string(output) + " is locked by " + entry->Text();
        // Already the caller's own: nothing changed, so no log line and no event.
        if (entry)
            return std::nullopt;
        entry = owner;
    }
    HubLog::Line("locks: output " + std::to_string(output) + " locked by " + owner.Text());
    if (changed_)
        changed_();
    return std::nullopt;
}

std::optional<std::string> OutputLocks::Unlock(int output, const LockOwner& owner)
{
    if (!Valid(output))
        return "output must be a whole number from 1 to 8";
    {
        std::lock_guard hold(mutex_);
        auto& entry = locks_[static_cast<std::size_t>(output - 1)];
        if (!entry)
            return std::nullopt;
        if (*entry != owner)
            return "output " + std::to_string(output) + " is locked by " + entry->Text();
        entry.reset();
    }
    HubLog::Line("locks: output " + std::to_string(output) + " unlocked by " + owner.Text());
    if (changed_)
        changed_();
    return std::nullopt;
}

void OutputLocks::Force(int output)
{
    if (!Valid(output))
        return;
    {
        std::lock_guard hold(mutex_);
        auto& entry = locks_[static_cast<std::size_t>(output - 1)];
        if (!entry)
            return;
        // Logged before the reset, which clears the holder's name.
        HubLog::Line("locks: output " + std::to_string(output) + " unlocked by force (it was held by " + entry->Text() + ")");
        entry.reset();
    }
    if (changed_)
        changed_();
}

OutputLocks::Table OutputLocks::Locks() const
{
    std::lock_guard hold(mutex_);
    return locks_;
}

std::optional<std::string> OutputLocks::Refusal(std::uint8_t outputs, const LockOwner* asker) const
{
    std::lock_guard hold(mutex_);
    for (int output = 1; output <= kOutputs; ++output) {
        const auto& entry = locks_[static_cast<std::size_t>(output - 1)];
        // Mask 0x05 checks outputs 1 and 3; the lowest one held by another is named. A null asker
        // owns nothing, so any holder refuses it.
        if ((outputs & (1u << (output - 1))) != 0 && entry && (asker == nullptr || *entry != *asker))
            return "output " + std::to_string(output) + " is locked by " + entry->Text();
    }
    return std::nullopt;
}

std::uint8_t OutputLocks::RoutedOutputs(std::string_view command)
{
    // Held against the command set's own bytes, so the rule stays in one place.
    for (int input = 1; input <= kOutputs; ++input) {
        if (command == CommandSet::RouteAll(input))
            return 0xFF;
        // Output 3 gives 1 << 2, mask 0x04, whichever input it is routed to.
        for (int output = 1; output <= kOutputs; ++output)
            if (command == CommandSet::RouteOutput(output, input))
                return static_cast<std::uint8_t>(1u << (output - 1));
    }
    return 0;
}

nlohmann::ordered_json OutputLocks::Json(const Table& locks)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (std::size_t k = 0; k < locks.size(); ++k)
        if (locks[k])
            list.push_back({{"output", k + 1},
                            {"owner", locks[k]->id},
                            {"kind", locks[k]->kind == LockOwner::Kind::Address ? "address" : "name"}});
    return list;
}
