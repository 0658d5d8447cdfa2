#pragma once
// Who holds which output: a lock keeps everyone but its owner from routing
// that output, whatever front end they come through (the API, the page,
// MQTT, a Videohub client, a program on a shared port). A Videohub client's
// lock belongs to its address, as such routers own them, so a tool that
// locks and exits leaves the output locked and sees it as its own when it
// connects again; the API's belong to the owner name it gives. A lock lasts
// until its owner lifts it or someone forces it, and not over a restart of
// the hub: the owners are this run's clients.
//
// Used on the hub's loop, except Refusal and RoutedOutputs, which a shared
// port's thread asks too; a mutex keeps the table whole for them.

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct LockOwner {
    enum class Kind { Address, Name };
    Kind kind = Kind::Name;
    std::string id;  // the client's address, or the owner's name

    // "10.0.0.5 (Videohub)" or "alice": as the refusal names the holder.
    std::string Text() const;
    static LockOwner Address(std::string address) { return {Kind::Address, std::move(address)}; }
    static LockOwner Named(std::string name) { return {Kind::Name, std::move(name)}; }
    bool operator==(const LockOwner&) const = default;
};

class OutputLocks {
public:
    static constexpr int kOutputs = 8;
    using Table = std::array<std::optional<LockOwner>, kOutputs>;  // entry k is output k + 1

    // output 1 to 8. Taking one's own lock again is fine; another's is refused
    // with who holds it.
    std::optional<std::string> Lock(int output, const LockOwner& owner);
    // Lifts owner's own lock (an unlocked output is fine); another's is refused.
    std::optional<std::string> Unlock(int output, const LockOwner& owner);
    // Lifts any lock.
    void Force(int output);

    Table Locks() const;
    // Why a request that sets these outputs (bit n: output n + 1) is refused
    // for asker (nothing: a client with no lock of its own); nothing when no
    // one else holds any of them.
    std::optional<std::string> Refusal(std::uint8_t outputs, const LockOwner* asker) const;
    // Called on every change, on the loop.
    void OnChange(std::function<void()> changed) { changed_ = std::move(changed); }

    // The outputs a device command routes (bit n: output n + 1): a route of
    // one output or of all, as the command set writes them; 0 for any other.
    static std::uint8_t RoutedOutputs(std::string_view command);
    // [{"output": 3, "owner": "alice", "kind": "name"}, ...]: the held locks, outputs in order.
    static nlohmann::ordered_json Json(const Table& locks);

private:
    static bool Valid(int output) { return output >= 1 && output <= kOutputs; }

    mutable std::mutex mutex_;
    Table locks_;
    std::function<void()> changed_;
};
