#pragma once
// Requests that go out back to back on a DeviceLink and are confirmed
// together. Each request's commands go out as soon as the line allows; the
// answer word that comes before the next request's first command is its own;
// one read-back of every part the requests name, after the last command,
// shows whether each was carried out. A set of eight routes thus costs eight
// gaps and one read-back, not eight of each.
//
// A request joins only when it and every one before it in the batch is
// confirmed by its state and they set no part in common, so no request is
// judged by another's work; anything else goes out alone, as RequestRunner::Run
// sends it.

#include "AnswerWords.h"
#include "DeviceLink.h"
#include "DeviceRequest.h"
#include "RequestJudge.h"

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

class RequestBatch {
public:
    RequestBatch(DeviceLink& link, std::chrono::milliseconds replyLimit);

    // Whether the request may go out next in this batch (any may, first).
    bool Takes(const DeviceRequest& request, bool confirm) const;
    // True while a request could still join.
    bool Open() const;
    // Sends the request's commands (worked out from the state as it is now).
    // False once the line has failed: nothing more goes out, and Finish tells
    // every request so.
    bool Send(const DeviceRequest& request, bool confirm, std::stop_token stop = {});
    // Waits for what shows the outcome (the answer word where only it shows
    // it, then the read-back), and judges each request: the results in the
    // order the requests were sent. Unconfirmed, a request is done once its
    // commands are on the line.
    std::vector<RequestResult> Finish(std::stop_token stop = {});

private:
    struct Entry {
        DeviceRequest request;
        bool confirm = true;
        std::vector<std::string> sent;
        AnswerWords::Word answer = AnswerWords::Word::None;
    };

    static bool Joins(const DeviceRequest& request, bool confirm);
    // Finish's outcomes, before the state is added to them.
    std::vector<RequestResult> Judged(std::stop_token stop);
    DeviceLink::Outcome LineFailure(std::stop_token stop);

    DeviceLink& link_;
    const std::chrono::milliseconds replyLimit_;
    std::vector<Entry> entries_;
    std::optional<DeviceLink::Outcome> failed_;  // the line's outcome once a send failed
};
