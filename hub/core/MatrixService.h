#pragma once
// The hub's core, on the hub's loop: it owns the device link, the
// configuration and the change events, and every front end (HTTP, the event
// stream, MQTT) gets it by reference. Front ends submit typed requests here
// and hear the outcome here, on the loop, never on the link's thread. That
// one hop is the only place where an answer crosses threads, and it checks
// that the caller still lives, so no front end can be called after it is
// gone (the link's thread may answer while the hub is being taken down).
//
// After every change of the link's state or of the configuration the service
// builds the state once (HubState) before any listener hears, so every front
// end shows the same state and none renders or parses it again.
//
// A request's outcome reaches the front ends as the session's one result
// (RequestResult). One function maps it to the status code every front end
// reports (HTTP's status, MQTT's error topic), and one builds the answer: what
// was sent, the error, and the part's state as the device has it.

#include "ConfigStore.h"
#include "HubEvents.h"
#include "HubState.h"
#include "MatrixLink.h"
#include "OutputLocks.h"

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

class MatrixService {
public:
    // The session's result, and whether the hub turned the request away
    // before sending it: another holds an output's lock (message says who).
    struct Outcome : RequestResult {
        bool locked = false;
    };
    using Done = std::function<void(const Outcome&)>;

    // Taken down on the loop's thread, or once the loop has stopped; the link
    // is stopped first, and its last answers are dropped.
    MatrixService(boost::asio::io_context& loop, std::unique_ptr<MatrixLink> link, ConfigStore config);
    ~MatrixService();
    MatrixService(const MatrixService&) = delete;
    MatrixService& operator=(const MatrixService&) = delete;

    // Loop thread. done runs later on the loop, and only while owner lives
    // (an empty owner: while the service lives). Offline is answered at once
    // (still through the loop) without queueing anything.
    void Submit(DeviceRequest request, bool confirm, std::weak_ptr<void> owner, Done done);
    // The same for a client that may hold output locks of its own (asker);
    // without, any lock on an output the request routes refuses it.
    void Submit(DeviceRequest request, bool confirm, const LockOwner* asker, std::weak_ptr<void> owner, Done done);

    // Loop thread: the state as of the last change; listeners of Events() hear
    // after the new one is in place.
    SharedHubState State() const { return state_; }
    HubEvents& Events() { return events_; }
    // Loop thread: labels and presets; a change written through it is heard as an event.
    ConfigStore& Config() { return config_; }
    // The device side, for what shares the line (the shared port).
    MatrixLink& Link() { return *link_; }
    // Loop thread (Refusal from any): who holds which output; a change is heard as a configuration event.
    OutputLocks& Locks() { return locks_; }

    // 200 done, 409 refused by the device, 423 an output is locked, 504 no answer, 503 offline or busy.
    static int StatusCode(const Outcome& outcome);
    // {"sent": [...], "error": ..., and the touched parts as the device has them}.
    static nlohmann::ordered_json Answer(const Outcome& outcome);

private:
    void Rebuild();

    boost::asio::io_context& loop_;
    HubEvents events_;  // outlives the link, which tells it of changes
    ConfigStore config_;
    OutputLocks locks_;
    std::unique_ptr<MatrixLink> link_;
    SharedHubState state_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);  // gone first: answers after it are dropped
};
