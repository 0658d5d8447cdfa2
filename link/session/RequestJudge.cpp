/*
 * Weighs the answer word, the reply and the device's state into one result, and words the texts
 * that go with it. An ERROR or STANDBY settles the result before any state is compared; otherwise
 * the request's confirmation kind picks the evidence that counts. Nothing here uses the line, so
 * the caller gathers all of it beforehand.
 */
#include "RequestJudge.h"

namespace {

using Word = AnswerWords::Word;

}  // namespace

std::string RequestJudge::Seconds(std::chrono::milliseconds time)
{
    const auto ms = time.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        // Adding 1000 keeps leading zeros: 1050 ms leaves 50, which becomes "050", then "05",
        // giving "1.05 s".
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        while (fraction.back() == '0')
            fraction.pop_back();
        text += "." + fraction;
    }
    return text + " s";
}

std::string RequestJudge::NoAnswerText(std::chrono::milliseconds replyLimit)
{
    return "the device sent no answer within " + Seconds(replyLimit);
}

RequestResult RequestJudge::Judge(const DeviceRequest& request, Word answer, bool replied,
                                   const DeviceSnapshot& state)
{
    RequestResult result;
    result.outcome = RequestOutcome::Refused;
    if (answer == Word::Standby) {
        // Only a device in standby says so.
        result.message = std::string(kStandbyText);
        result.power = PowerState::Off;
        return result;
    }
    if (answer == Word::Error) {
        result.message = std::string(kErrorText);
        return result;
    }
    switch (request.confirmation) {
    case Confirmation::State:
        // A request with no mismatch check passes on the lack of a grave answer word alone.
        if (request.mismatch)
            if (std::optional<std::string> shown = request.mismatch(state)) {
                result.message = std::string(kNotTakenText) + *shown;
                return result;
            }
        break;
    case Confirmation::Acknowledgement:
        if (answer != Word::Ok) {
            // The message stays empty, as the time limit is not known here; RequestBatch fills it
            // in.
            result.outcome = RequestOutcome::NoAnswer;
            return result;
        }
        result.power = request.power;
        break;
    case Confirmation::Reply:
        if (answer != Word::Ok && !replied) {
            result.outcome = RequestOutcome::NoAnswer;
            return result;
        }
        break;
    }
    result.outcome = RequestOutcome::Done;
    result.confirmed = true;
    return result;
}
