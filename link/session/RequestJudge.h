#pragma once
// How a request ended, by one rule for every front end: the outcome from the
// device's gravest answer word, whether a reply was decoded, and its state
// after the read-back; the words for each outcome; and the one result type a
// request's run hands back (what was sent, the outcome, the line's own
// outcome when it failed). RequestRunner and RequestBatch judge here.

#include "AnswerWords.h"
#include "DeviceLink.h"
#include "DeviceRequest.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a request came to, the one result from the session to every front
// end: what was sent, the outcome and why, and the state of the parts it
// touched as the device has them.
struct RequestResult {
    RequestOutcome outcome = RequestOutcome::Offline;
    std::string message;                 // why, for all but Done
    std::vector<std::string> sent;       // the commands that went out, in order
    std::optional<PowerState> power;     // what the device's answer showed of its power
    bool confirmed = false;              // Done because the device showed it (not merely sent)
    DeviceLink::Outcome line = DeviceLink::Outcome::Decoded;  // the line's own outcome when it failed
    DeviceSnapshot snapshot;             // the device's state after the request (its read-back), as known
    ReadBack parts = ReadBack::None;     // the parts the request touched
    bool powerRequest = false;           // a power command: its part is the power
    PowerState knownPower = PowerState::Unknown;  // the power as known once it was done
    bool busy = false;                   // turned away: too many requests wait for the line (outcome Offline)
    std::string lastError;               // offline: why the line is down, when known
};

class RequestJudge {
public:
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
