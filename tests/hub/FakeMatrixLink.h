#pragma once
// A device link for the hub's tests: the state is what the test sets, every
// job's commands are worked out from it and recorded, the read-back shows
// what the test says the device took, the device's answer word is what the
// test says, and the core's judge decides the outcome. With answerOnThread
// it answers on a thread of its own, as the real link does.

#include "MatrixLink.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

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
        RequestResult result;
        std::function<void()> changed;  // the power changed: told before the answer, as the real link does
        {
            std::lock_guard hold(lock_);
            const PowerState before = state_.power;
            if (!state_.connected) {
                result.message = std::string(RequestRunner::kOfflineText);
            } else {
                result.sent = job.request.CommandsFor(state_.snapshot);
                sent_.insert(sent_.end(), result.sent.begin(), result.sent.end());
                readBacks_.push_back(job.request.readBack);
                result.snapshot = readBack_ ? *readBack_ : state_.snapshot;
                if (!job.confirm) {
                    result.outcome = RequestOutcome::Done;
                } else if (silent_) {
                    result.outcome = RequestOutcome::NoAnswer;
                    result.message = RequestRunner::NoAnswerText(std::chrono::milliseconds(2000));
                } else if (!readBack_ && answer_ == AnswerWords::Word::Ok) {
                    // Without a read-back of its own the device takes every request.
                    result.outcome = RequestOutcome::Done;
                    result.confirmed = true;
                    result.power = job.request.power;
                    if (job.request.power)
                        state_.power = *job.request.power;
                } else {
                    std::vector<std::string> sent = std::move(result.sent);
                    DeviceSnapshot shown = std::move(result.snapshot);
                    result = RequestRunner::Judge(job.request, answer_, true, shown);
                    result.sent = std::move(sent);
                    result.snapshot = std::move(shown);
                    if (result.power)
                        state_.power = *result.power;
                }
                result.knownPower = state_.power;
            }
            if (state_.power != before) {
                ++state_.version;
                changed = changed_;
            }
        }
        if (changed)
            changed();
        if (answerOnThread_) {
            std::lock_guard hold(threadsLock_);
            threads_.emplace_back([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
            return;
        }
        done(std::move(result));
    }
    // The device's word on every set from now on (OK unless told).
    void SetAnswer(AnswerWords::Word answer)
    {
        std::lock_guard hold(lock_);
        answer_ = answer;
    }
    // No answer to anything from now on.
    void SetSilent(bool silent)
    {
        std::lock_guard hold(lock_);
        silent_ = silent;
    }
    // Answers on threads of its own from now on, as the real link does.
    void AnswerOnThread()
    {
        answerOnThread_ = true;
    }
    ~FakeMatrixLink() override
    {
        std::lock_guard hold(threadsLock_);
        threads_.clear();  // joins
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
            if (!lastError.empty()) {
                state.lastFailure = lastError;
                state.lastFailureAt = std::chrono::system_clock::now();
            }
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
    AnswerWords::Word answer_ = AnswerWords::Word::Ok;
    bool silent_ = false;
    std::atomic<bool> answerOnThread_ = false;
    std::mutex threadsLock_;
    std::vector<std::jthread> threads_;
};
