#pragma once
// Waits in a test for the hub's state to hold something, on the service's own
// change events: each state the service builds is handed over from the hub's
// loop as it is made, and the test waits for it on a condition variable.

#include "MatrixHub.h"
#include "MatrixService.h"

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class StateWatch {
public:
    // After the hub's Start.
    explicit StateWatch(MatrixHub& hub) : seen_(std::make_shared<Seen>())
    {
        // Heard on the loop, where the events are: the state then, and each one after.
        boost::asio::post(hub.Loop(), [&service = hub.Service(), seen = seen_] {
            service.Events().Listen([&service, seen](HubEvents::Change) { seen->Take(service.State()); });
            seen->Take(service.State());
        });
    }

    // The state now and each one after it, as GET /api/state gives it, until
    // one holds; the last one seen when none did in time.
    nlohmann::json WaitFor(const std::function<bool(const nlohmann::json&)>& holds,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock hold(seen_->lock);
        std::deque<SharedHubState>& states = seen_->states;
        // The state now, then each one after it: what came before the call is
        // not looked at, as a request then would not have seen it.
        states.clear();
        if (seen_->last)
            states.push_back(seen_->last);
        nlohmann::json state;
        for (;;) {
            if (!seen_->changed.wait_until(hold, deadline, [&] { return !states.empty(); }))
                return state.is_null() && seen_->last ? nlohmann::json::parse(seen_->last->Text()) : state;
            state = nlohmann::json::parse(states.front()->Text());
            states.pop_front();
            if (holds(state))
                return state;
        }
    }

private:
    struct Seen {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<SharedHubState> states;  // not looked at yet
        SharedHubState last;
        void Take(SharedHubState state)
        {
            std::lock_guard hold(lock);
            last = state;
            states.push_back(std::move(state));
            changed.notify_all();
        }
    };
    std::shared_ptr<Seen> seen_;
};
