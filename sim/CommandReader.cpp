#include "CommandReader.h"

#include "Protocol.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr std::string_view kStatusForms[] = {protocol::kStatusAll, protocol::kStatusNet, protocol::kStatusRouting,
                                             protocol::kStatusEdid};
constexpr std::string_view kCommandEnd = " !";

}  // namespace

std::vector<ReceivedCommand> CommandReader::Feed(std::span<const std::uint8_t> bytes, Clock::time_point now)
{
    if (!pending_.empty() && now - lastByte_ > kIdleDrop)
        Skip(pending_.size());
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
        if (match == Match::None) {
            Skip(1);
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
    return partial ? Match::Partial : Match::None;
}

CommandReader::Match CommandReader::MatchAt(std::size_t* length) const
{
    const std::size_t end = pending_.find(kCommandEnd, 1);
    if (end != std::string::npos && end + kCommandEnd.size() <= kMaxCommand) {
        *length = end + kCommandEnd.size();
        return Match::Complete;
    }
    return pending_.size() < kMaxCommand ? Match::Partial : Match::None;
}

void CommandReader::Skip(std::size_t count)
{
    count = std::min(count, pending_.size());
    pending_.erase(0, count);
    skipped_ += count;
}
