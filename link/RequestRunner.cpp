/*
 * Carries a request from its commands to a verdict. Run sends the commands, awaits an answer
 * unless the request is confirmed by state, and refreshes the parts it names, so that Judge
 * compares against a snapshot read after the commands. A failure on the line skips Judge and goes
 * through LineFailure, which keeps the list of commands already sent.
 */
#include "RequestRunner.h"

namespace {

using Word = AnswerWords::Word;
using Outcome = DeviceLink::Outcome;

// The read-back parts in the order they are asked for, and their kinds.
constexpr std::pair<ReadBack, DataKind> kParts[] = {
    {ReadBack::Routing, DataKind::Routing},
    {ReadBack::Edid, DataKind::Edid},
    {ReadBack::Net, DataKind::Net},
    {ReadBack::Name, DataKind::Name},
};

// Silent alone counts as no answer; every other line outcome, a stop included, is reported as
// offline, and result.line keeps the exact cause.
RequestResult LineFailure(Outcome line, std::vector<std::string> sent, std::chrono::milliseconds replyLimit)
{
    RequestResult result;
    result.sent = std::move(sent);
    result.line = line;
    if (line == Outcome::Silent) {
        result.outcome = RequestOutcome::NoAnswer;
        result.message = RequestRunner::NoAnswerText(replyLimit);
    } else {
        result.outcome = RequestOutcome::Offline;
        result.message = std::string(RequestRunner::kOfflineText);
    }
    return result;
}

}  // namespace

std::string RequestRunner::Seconds(std::chrono::milliseconds time)
{
    const auto ms = time.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        // Adding 1000 keeps the leading zeros: 1050 ms leaves 50, "1050" is cut to "050" and
        // trimmed to "05", giving "1.05 s". The remainder is not zero here, so the trimming stops
        // at a digit.
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        while (fraction.back() == '0')
            fraction.pop_back();
        text += "." + fraction;
    }
    return text + " s";
}

std::string RequestRunner::NoAnswerText(std::chrono::milliseconds replyLimit)
{
    return "the device sent no answer within " + Seconds(replyLimit);
}

RequestResult RequestRunner::Judge(const DeviceRequest& request, Word answer, bool replied,
                                   const DeviceSnapshot& state)
{
    RequestResult result;
    // Stands for the early returns below; standby and error are tested first, so they refuse a
    // request whatever its confirmation.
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
        if (request.mismatch)
            if (std::optional<std::string> shown = request.mismatch(state)) {
                result.message = std::string(kNotTakenText) + *shown;
                return result;
            }
        break;
    case Confirmation::Acknowledgement:
        if (answer != Word::Ok) {
            // Returned without a message, since the reply limit is not known here; Run adds the
            // text.
            result.outcome = RequestOutcome::NoAnswer;
            return result;
        }
        result.power = request.power;
        break;
    case Confirmation::Reply:
        // Either sign is enough here, whereas an acknowledgement needs the word Ok itself.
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

RequestResult RequestRunner::Run(DeviceLink& link, const DeviceRequest& request, std::chrono::milliseconds replyLimit,
                                 bool confirm, std::stop_token stop)
{
    std::vector<std::string> sent;
    link.BeginRequest();
    for (const std::string& command : request.CommandsFor(link.Snapshot())) {
        if (!link.Send(command, stop)) {
            // The stop is tested first, so a stopped request is reported as Stopped even if the
            // port has gone too.
            const Outcome line = stop.stop_requested() ? Outcome::Stopped
                               : link.PortGone()       ? Outcome::PortGone
                                                       : Outcome::WriteFailed;
            return LineFailure(line, std::move(sent), replyLimit);
        }
        // Added only after a successful send, so a command that failed is not listed.
        sent.push_back(command);
    }
    if (!confirm) {
        RequestResult result;
        result.outcome = RequestOutcome::Done;
        result.sent = std::move(sent);
        return result;
    }
    bool replied = false;
    if (request.confirmation != Confirmation::State) {
        const Outcome answer = link.AwaitAnswer(replyLimit, request.confirmation == Confirmation::Reply, stop);
        if (answer != Outcome::Decoded)
            return LineFailure(answer, std::move(sent), replyLimit);
        replied = true;
    }
    for (const auto& [part, kind] : kParts) {
        if (!Has(request.readBack, part))
            continue;
        // Each part gets the full reply limit anew, so a request naming several can take a
        // multiple of it.
        const Outcome outcome = link.Refresh(kind, replyLimit, stop);
        if (outcome != Outcome::Decoded) {
            // A device that answered ERROR or STANDBY has said what it did.
            if (outcome == Outcome::Silent && link.Answer() >= Word::Error)
                break;
            return LineFailure(outcome, std::move(sent), replyLimit);
        }
    }
    RequestResult result = Judge(request, link.Answer(), replied, link.Snapshot());
    if (result.outcome == RequestOutcome::NoAnswer)
        result.message = NoAnswerText(replyLimit);
    result.sent = std::move(sent);
    return result;
}
