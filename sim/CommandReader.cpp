/*
 * Cuts a serial byte stream into whole commands. Feed appends new bytes to pending_, then
 * repeatedly skips to the next '#' or '@' and lets MatchStatus or MatchAt judge the front: a
 * complete match is taken out and classified, a partial one waits for more bytes, and a failed one
 * is skipped. Leftover bytes expire through DropIdle, which needs the same clock as Feed.
 */
#include "CommandReader.h"

#include "Protocol.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr std::string_view kStatusForms[] = {protocol::kStatusAll, protocol::kStatusNet, protocol::kStatusRouting,
                                             protocol::kStatusEdid};
constexpr std::string_view kCommandEnd = " !";
constexpr std::string_view kFamilies[] = {"@T ", "@R "};

bool StartsWithAny(std::string_view text, std::span<const std::string_view> forms)
{
    return std::any_of(forms.begin(), forms.end(), [&](std::string_view form) { return text.starts_with(form); });
}

}  // namespace

std::vector<ReceivedCommand> CommandReader::Feed(std::span<const std::uint8_t> bytes, Clock::time_point now)
{
    // Must come before lastByte_ moves on; otherwise new bytes would revive a stale fragment and
    // be joined to it.
    DropIdle(now);
    if (!bytes.empty())
        lastByte_ = now;
    pending_.append(bytes.begin(), bytes.end());

    std::vector<ReceivedCommand> commands;
    while (!pending_.empty()) {
        const std::size_t start = pending_.find_first_of("#@");
        if (start == std::string::npos) {
            Skip(pending_.size());
            break;
        }
        Skip(start);
        std::size_t length = 0;
        const Match match = pending_[0] == '#' ? MatchStatus(&length) : MatchAt(&length);
        if (match == Match::Partial)
            break;
        // The length is at least 1 here, so each pass shortens pending_ and the loop ends.
        if (match == Match::None) {
            Skip(length);
            continue;
        }
        std::string text = pending_.substr(0, length);
        pending_.erase(0, length);
        const CommandKind kind = text[0] == '#'          ? CommandKind::Status
                               : text.starts_with("@T ") ? CommandKind::Set
                               : text.starts_with("@R ") ? CommandKind::Read
                                                         : CommandKind::Other;
        commands.push_back({kind, std::move(text)});
    }
    return commands;
}

CommandReader::Clock::time_point CommandReader::DropTime() const
{
    // With nothing pending there is no deadline, and the caller can take the maximum as "sleep
    // without limit".
    return pending_.empty() ? Clock::time_point::max() : lastByte_ + kIdleDrop;
}

void CommandReader::DropIdle(Clock::time_point now)
{
    if (!pending_.empty() && now >= DropTime())
        Skip(pending_.size());
}

// On None, length is how much to skip.
CommandReader::Match CommandReader::MatchStatus(std::size_t* length) const
{
    bool partial = false;
    for (std::string_view form : kStatusForms) {
        if (std::string_view(pending_).starts_with(form)) {
            *length = form.size();
            return Match::Complete;
        }
        // Partial needs the whole of pending_ to be the beginning of a form; one byte that differs
        // rules that form out.
        partial = partial || form.starts_with(pending_);
    }
    *length = 1;
    return partial ? Match::Partial : Match::None;
}

CommandReader::Match CommandReader::MatchAt(std::size_t* length) const
{
    const std::size_t end = pending_.find(kCommandEnd, 1);
    const std::size_t next = NextStart();
    // In "@T ab@R x !" the next start is at 5, before the end mark, so the five bytes "@T ab" are
    // skipped and "@R x !" is matched on the next pass.
    if (next < end) {
        *length = next;  // the unfinished part before the new command
        return Match::None;
    }
    if (end != std::string::npos && end + kCommandEnd.size() <= kMaxCommand) {
        *length = end + kCommandEnd.size();
        return Match::Complete;
    }
    *length = 1;
    // Once kMaxCommand bytes hold no acceptable end, just the '@' is given up, and the bytes
    // behind it are searched again.
    return pending_.size() < kMaxCommand ? Match::Partial : Match::None;
}

// Where, after the "@" in front, a whole status request or the start of a set
// or read command begins; npos when nowhere yet.
std::size_t CommandReader::NextStart() const
{
    for (std::size_t at = pending_.find_first_of("#@", 1); at != std::string::npos;
         at = pending_.find_first_of("#@", at + 1)) {
        // A lone '#' or '@' inside a command's text does not cut it short.
        const std::string_view rest = std::string_view(pending_).substr(at);
        if (StartsWithAny(rest, kStatusForms) || StartsWithAny(rest, kFamilies))
            return at;
    }
    return std::string::npos;
}

void CommandReader::Skip(std::size_t count)
{
    count = std::min(count, pending_.size());
    pending_.erase(0, count);
    // Counts discarded bytes alone; Feed erases completed commands directly.
    skipped_ += count;
}
