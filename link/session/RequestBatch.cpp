/*
 * Sends several requests over one link, reads the touched parts back once and gives each request
 * its own result. Send keeps an entry for every request, even after a failure, so results match
 * entries by position. The answer word found when a request begins is stored with the entry before
 * it, and the last entry's is fetched after the read-back. Judged then passes entries, words and
 * the refreshed snapshot to RequestJudge. Send does not check whether a request fits, so Takes
 * must be asked first; Finish is for one call, since it moves the sent commands out of the
 * entries.
 */
#include "RequestBatch.h"

#include <algorithm>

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

// Any outcome but Silent becomes Offline, a stop included; result.line keeps which one it was.
RequestResult LineFailure(Outcome line, std::vector<std::string> sent, std::chrono::milliseconds replyLimit)
{
    RequestResult result;
    result.sent = std::move(sent);
    result.line = line;
    if (line == Outcome::Silent) {
        result.outcome = RequestOutcome::NoAnswer;
        result.message = RequestJudge::NoAnswerText(replyLimit);
    } else {
        result.outcome = RequestOutcome::Offline;
        result.message = std::string(RequestJudge::kOfflineText);
    }
    return result;
}

}  // namespace

RequestBatch::RequestBatch(DeviceLink& link, std::chrono::milliseconds replyLimit)
    : link_(link), replyLimit_(replyLimit)
{
}

bool RequestBatch::Joins(const DeviceRequest& request, bool confirm)
{
    // Without a read-back no state could show the outcome, and empty sets would overlap with
    // nothing, so neither kind may share a batch.
    return confirm && request.confirmation == Confirmation::State && request.readBack != ReadBack::None
        && !request.sets.Empty();
}

bool RequestBatch::Open() const
{
    return !failed_ && std::ranges::all_of(entries_, [](const Entry& entry) { return Joins(entry.request, entry.confirm); });
}

bool RequestBatch::Takes(const DeviceRequest& request, bool confirm) const
{
    if (entries_.empty())
        return true;
    return Open() && Joins(request, confirm)
        && std::ranges::none_of(entries_, [&](const Entry& entry) { return entry.request.sets.Overlaps(request.sets); });
}

Outcome RequestBatch::LineFailure(std::stop_token stop)
{
    // The stop is asked about first, because it makes a send fail even on a line that is still
    // there.
    return stop.stop_requested() ? Outcome::Stopped : link_.PortGone() ? Outcome::PortGone : Outcome::WriteFailed;
}

bool RequestBatch::Send(const DeviceRequest& request, bool confirm, std::stop_token stop)
{
    Entry& entry = entries_.emplace_back(Entry{request, confirm, {}, Word::None});
    if (failed_)
        return false;
    // What the device said up to the gap's end answers the request before.
    const std::optional<Word> before = link_.BeginRequest(stop);
    if (!before) {
        failed_ = LineFailure(stop);
        return false;
    }
    // With three entries the word goes to index 1. The first request has no predecessor here, so
    // its word is dropped.
    if (entries_.size() > 1)
        entries_[entries_.size() - 2].answer = *before;
    for (const std::string& command : entry.request.CommandsFor(link_.Snapshot())) {
        if (!link_.Send(command, stop)) {
            failed_ = LineFailure(stop);
            return false;
        }
        // Recorded only once written whole, so after a failure the list shows how far the request
        // got.
        entry.sent.push_back(command);
    }
    return true;
}

std::vector<RequestResult> RequestBatch::Finish(std::stop_token stop)
{
    std::vector<RequestResult> results = Judged(stop);
    // Each with the parts it touched, as the device has them now.
    for (std::size_t i = 0; i < results.size() && i < entries_.size(); ++i) {
        results[i].snapshot = link_.Snapshot();
        results[i].parts = entries_[i].request.readBack;
        results[i].powerRequest = entries_[i].request.power.has_value();
    }
    return results;
}

std::vector<RequestResult> RequestBatch::Judged(std::stop_token stop)
{
    std::vector<RequestResult> results;
    // A failed send fails the earlier requests too: their commands went out, but no read-back
    // shows whether they took effect.
    const auto failAll = [&](Outcome line) {
        for (Entry& entry : entries_)
            results.push_back(::LineFailure(line, std::move(entry.sent), replyLimit_));
        return results;
    };
    if (entries_.empty())
        return results;
    if (failed_)
        return failAll(*failed_);
    Entry& last = entries_.back();
    if (!last.confirm) {
        // Alone in its batch: done once on the line.
        RequestResult result;
        result.outcome = RequestOutcome::Done;
        result.sent = std::move(last.sent);
        results.push_back(std::move(result));
        return results;
    }
    bool replied = false;
    // Only a request alone in its batch gets in here, since Joins demands State, so failAll below
    // reports on that one request.
    if (last.request.confirmation != Confirmation::State) {
        const Outcome answer = link_.AwaitAnswer(replyLimit_, last.request.confirmation == Confirmation::Reply, stop);
        if (answer != Outcome::Decoded)
            return failAll(answer);
        replied = true;
    }
    ReadBack readBack = ReadBack::None;
    // Parts named more than once merge: two requests for Routing and one for Edid cost two
    // refreshes.
    for (const Entry& entry : entries_)
        readBack = readBack | entry.request.readBack;
    Outcome line = Outcome::Decoded;
    for (const auto& [part, kind] : kParts) {
        if (!Has(readBack, part))
            continue;
        // Refresh forgets earlier replies but not the answer words, so an ERROR that comes this
        // late still counts for the last request.
        line = link_.Refresh(kind, replyLimit_, stop);
        if (line != Outcome::Decoded)
            break;
    }
    // The last request's words are those since its commands, read-back included.
    last.answer = link_.Answer();
    for (Entry& entry : entries_) {
        // A device that answered ERROR or STANDBY has said what it did, read-back or not.
        if (line != Outcome::Decoded && !(line == Outcome::Silent && entry.answer >= Word::Error)) {
            results.push_back(::LineFailure(line, std::move(entry.sent), replyLimit_));
            continue;
        }
        RequestResult result =
            RequestJudge::Judge(entry.request, entry.answer, &entry == &last && replied, link_.Snapshot());
        if (result.outcome == RequestOutcome::NoAnswer)
            result.message = RequestJudge::NoAnswerText(replyLimit_);
        result.sent = std::move(entry.sent);
        results.push_back(std::move(result));
    }
    return results;
}
