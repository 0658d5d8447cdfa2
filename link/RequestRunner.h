#pragma once
// Runs a DeviceRequest on a DeviceLink and tells what the device did: the
// commands go out, then the device's answer word is awaited where only it
// shows the outcome, the parts the request names are read back, and Judge
// decides. The tool and the hub's link both run requests here (the hub's
// link several at once, through RequestBatch), so a request is done, refused
// or unanswered by the same rule everywhere.

#include "AnswerWords.h"
#include "DeviceLink.h"
#include "DeviceRequest.h"

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

struct RequestResult {
    RequestOutcome outcome = RequestOutcome::Offline;
    std::string message;                 // why, for all but Done
    std::vector<std::string> sent;       // the commands that went out, in order
    std::optional<PowerState> power;     // what the device's answer showed of its power
    bool confirmed = false;              // Done because the device showed it (not merely sent)
    DeviceLink::Outcome line = DeviceLink::Outcome::Decoded;  // the line's own outcome when it failed
};

class RequestRunner {
public:
    // A request alone, as a batch of one. confirm false: Done once the
    // commands are on the line, nothing is awaited.
    static RequestResult Run(DeviceLink& link, const DeviceRequest& request, std::chrono::milliseconds replyLimit,
                             bool confirm, std::stop_token stop = {});

    // The outcome from what the device answered: its gravest answer word,
    // whether a reply was decoded, and its state after the read-back.
    static RequestResult Judge(const DeviceRequest& request, AnswerWords::Word answer, bool replied,
                               const DeviceSnapshot& state);

    // The words for a reply limit that passed: "the device sent no answer within 2 s".
    static std::string NoAnswerText(std::chrono::milliseconds replyLimit);
    // "2 s", "0.3 s".
    static std::string Seconds(std::chrono::milliseconds time);

    static constexpr std::string_view kStandbyText = "the device is in standby and refused it; power it on first";
    static constexpr std::string_view kErrorText = "the device refused it (it answered ERROR)";
    static constexpr std::string_view kNotTakenText = "the device did not take it: ";
    static constexpr std::string_view kOfflineText = "the matrix is offline";
};
