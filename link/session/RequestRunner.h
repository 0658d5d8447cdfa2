#pragma once
// Runs a DeviceRequest on a DeviceLink and tells what the device did: the
// commands go out, then the device's answer word is awaited where only it
// shows the outcome, the parts the request names are read back, and RequestJudge
// decides. The tool and the hub's link both run requests here (the hub's
// link several at once, through RequestBatch), so a request is done, refused
// or unanswered by the same rule everywhere.

#include "DeviceLink.h"
#include "DeviceRequest.h"
#include "RequestJudge.h"

#include <chrono>
#include <stop_token>

// The judging and its words are RequestJudge's, and reached through here too.
class RequestRunner : public RequestJudge {
public:
    // A request alone, as a batch of one. confirm false: Done once the
    // commands are on the line, nothing is awaited.
    static RequestResult Run(DeviceLink& link, const DeviceRequest& request, std::chrono::milliseconds replyLimit,
                             bool confirm, std::stop_token stop = {});
};
