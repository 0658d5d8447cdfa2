#pragma once
// The hub's core for requests to the device, on the hub's loop: every front
// end (HTTP, MQTT) submits typed requests here and hears the outcome here, on
// the loop, never on the link's thread. That one hop is the only place where
// an answer crosses threads, and it checks that the caller still lives, so no
// front end can be called after it is gone (the link's thread may answer
// while the hub is being taken down).
//
// One function maps an outcome to the status code every front end reports
// (HTTP's status, MQTT's error topic), and one builds the answer: what was
// sent, the error, and the part's state as the device has it.

#include "MatrixLink.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

// Named only: Asio's headers stay in the sources that run the loop.
namespace boost::asio {
class io_context;
}

class MatrixService {
public:
    struct Outcome {
        RequestOutcome outcome = RequestOutcome::Offline;
        bool busy = false;
        std::string message;             // empty when done
        std::vector<std::string> sent;
        DeviceSnapshot snapshot;         // the device's state after the request
        PowerState power = PowerState::Unknown;
        ReadBack parts = ReadBack::None; // the parts the request touched
        bool powerRequest = false;       // a power command: its part is the power
        std::string lastError;           // offline: why the line is down
    };
    using Done = std::function<void(const Outcome&)>;

    MatrixService(boost::asio::io_context& loop, MatrixLink& link);
    ~MatrixService();
    MatrixService(const MatrixService&) = delete;
    MatrixService& operator=(const MatrixService&) = delete;

    // Loop thread. done runs later on the loop, and only while owner lives
    // (an empty owner: while the service lives). Offline is answered at once
    // (still through the loop) without queueing anything.
    void Submit(DeviceRequest request, bool confirm, std::weak_ptr<void> owner, Done done);

    MatrixLink& Link() { return link_; }

    // 200 done, 409 refused by the device, 504 no answer, 503 offline or busy.
    static int StatusCode(const Outcome& outcome);
    // {"sent": [...], "error": ..., and the touched parts as the device has them}.
    static nlohmann::ordered_json Answer(const Outcome& outcome);

private:
    boost::asio::io_context& loop_;
    MatrixLink& link_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};
