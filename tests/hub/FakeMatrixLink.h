#pragma once
// A device link for the API's tests: the state is what the test sets, every
// job's commands are worked out from it and recorded, and the read-back shows
// what the test says the device took.

#include "MatrixLink.h"

#include <mutex>

class FakeMatrixLink : public MatrixLink {
public:
    FakeMatrixLink()
    {
        state_.connected = true;
        state_.known = true;
        state_.port = "ttyFAKE0";
        state_.snapshot.routing = {0, 1, 2, 3, 4, 5, 6, 7};
        for (auto& entry : state_.snapshot.edid)
            entry = {2, 0x02};
        state_.snapshot.name.Assign("Fake Matrix");
    }

    LinkState State() const override
    {
        std::lock_guard hold(lock_);
        return state_;
    }
    void Submit(LinkJob job, Done done) override
    {
        JobResult result;
        {
            std::lock_guard hold(lock_);
            if (!state_.connected) {
                result.outcome = JobResult::Outcome::Offline;
            } else {
                result.outcome = JobResult::Outcome::Sent;
                result.sent = job.commands(state_.snapshot);
                sent_.insert(sent_.end(), result.sent.begin(), result.sent.end());
                readBacks_.push_back(job.readBack);
                result.snapshot = readBack_ ? *readBack_ : state_.snapshot;
            }
        }
        done(std::move(result));
    }
    void OnChange(std::function<void()> changed) override
    {
        std::lock_guard hold(lock_);
        changed_ = std::move(changed);
    }
    void OnBytes(std::function<void(std::span<const std::uint8_t>)>) override {}

    void SetConnected(bool connected, std::string lastError = {})
    {
        Change([&](LinkState& state) {
            state.connected = connected;
            state.lastError = std::move(lastError);
        });
    }
    void SetSnapshot(const DeviceSnapshot& snapshot)
    {
        Change([&](LinkState& state) { state.snapshot = snapshot; });
    }
    // What a read-back shows from now on (the state as set, when never called).
    void SetReadBack(const DeviceSnapshot& snapshot)
    {
        std::lock_guard hold(lock_);
        readBack_ = snapshot;
    }
    std::vector<std::string> Sent() const
    {
        std::lock_guard hold(lock_);
        return sent_;
    }
    std::vector<ReadBack> ReadBacks() const
    {
        std::lock_guard hold(lock_);
        return readBacks_;
    }

private:
    // As the real link does: the state changes under the lock, the listener hears after.
    void Change(const std::function<void(LinkState&)>& change)
    {
        std::function<void()> changed;
        {
            std::lock_guard hold(lock_);
            change(state_);
            ++state_.version;
            changed = changed_;
        }
        if (changed)
            changed();
    }

    mutable std::mutex lock_;
    std::function<void()> changed_;
    LinkState state_;
    std::optional<DeviceSnapshot> readBack_;
    std::vector<std::string> sent_;
    std::vector<ReadBack> readBacks_;
};
