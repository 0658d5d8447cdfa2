#include "CommandReader.h"

#include "Protocol.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr std::string_view kStatusForms[] = {protocol::kStatusAll, protocol::kStatusNet, protocol::kStatusRouting,
                                             protocol::kStatusEdid};
constexpr std::string_view kCommandEnd = " !";
constexpr std::string_view kFamilies[] = {"@T ", "@R "};
// Enough of an unfinished command's last bytes to hold all but the last byte
// of an end or of a command starting there: the longest status request, less one.
constexpr std::size_t kTail = protocol::kStatusNet.size() - 1;

bool StartsWithAny(std::string_view text, std::span<const std::string_view> forms)
{
    return std::any_of(forms.begin(), forms.end(), [&](std::string_view form) { return text.starts_with(form); });
}

}  // namespace

std::vector<ReceivedCommand> CommandReader::Feed(std::span<const std::uint8_t> bytes, Clock::time_point now)
{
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
        if (match == Match::Partial) {
            ForgetMiddle();
            break;
        }
        if (match == Match::None) {
            Skip(length);
            continue;
        }
        std::string text = pending_.substr(0, std::min(length, kMaxCommand));
        const bool tooLong = length > kMaxCommand;
        skipped_ += length - text.size();  // what the device does not keep of a long one
        pending_.erase(0, length);
        cut_ = false;
        const CommandKind kind = text[0] == '#'          ? CommandKind::Status
                               : text.starts_with("@T ") ? CommandKind::Set
                               : text.starts_with("@R ") ? CommandKind::Read
                                                         : CommandKind::Other;
        commands.push_back({kind, std::move(text), tooLong});
    }
    return commands;
}

CommandReader::Clock::time_point CommandReader::DropTime() const
{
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
        partial = partial || form.starts_with(pending_);
    }
    *length = 1;
    return partial ? Match::Partial : Match::None;
}

// Past a cut, only the tail is searched: the start was searched before, and
// the two do not join up.
CommandReader::Match CommandReader::MatchAt(std::size_t* length) const
{
    const std::size_t end = pending_.find(kCommandEnd, cut_ ? kMaxCommand : 1);
    const std::size_t next = NextStart();
    if (next < end) {
        *length = next;  // the unfinished part before the new command
        return Match::None;
    }
    if (end == std::string::npos)
        return Match::Partial;
    *length = end + kCommandEnd.size();
    return Match::Complete;
}

// Where, after the "@" in front, a whole status request or the start of a set
// or read command begins; npos when nowhere yet.
std::size_t CommandReader::NextStart() const
{
    for (std::size_t at = pending_.find_first_of("#@", cut_ ? kMaxCommand : 1); at != std::string::npos;
         at = pending_.find_first_of("#@", at + 1)) {
        const std::string_view rest = std::string_view(pending_).substr(at);
        if (StartsWithAny(rest, kStatusForms) || StartsWithAny(rest, kFamilies))
            return at;
    }
    return std::string::npos;
}

// An unfinished "@" command longer than the device keeps: only its start and
// its tail stay, so a command without an end costs no more memory than that.
void CommandReader::ForgetMiddle()
{
    const std::size_t kept = kMaxCommand + kTail;
    if (pending_.size() <= kept)
        return;
    const std::size_t middle = pending_.size() - kept;
    pending_.erase(kMaxCommand, middle);
    skipped_ += middle;
    cut_ = true;
}

void CommandReader::Skip(std::size_t count)
{
    count = std::min(count, pending_.size());
    pending_.erase(0, count);
    skipped_ += count;
    if (count > 0)
        cut_ = false;
}
