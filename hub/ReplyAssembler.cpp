/*
 * Cuts whole replies, either checksummed binary frames or text lines that begin with the name
 * word, out of bytes that arrive in chunks of any size. Feed appends to pending_, collects each
 * complete piece and keeps an unfinished end for the next call, while bytes that fit neither form
 * are dropped.
 */
#include "ReplyAssembler.h"

#include "Protocol.h"

#include <algorithm>
#include <string_view>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns the size of bytes when nothing is found, so std::min in Feed picks the earlier match or,
// with none, the end.
std::size_t Find(const Bytes& bytes, std::string_view text, std::size_t from)
{
    if (from >= bytes.size())
        return bytes.size();
    const auto at = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), text.begin(), text.end(),
                                [](std::uint8_t byte, char c) { return byte == static_cast<std::uint8_t>(c); });
    return static_cast<std::size_t>(at - bytes.begin());
}

}  // namespace

void ReplyAssembler::Clear()
{
    pending_.clear();
}

std::vector<ReplyAssembler::Piece> ReplyAssembler::Feed(std::span<const std::uint8_t> bytes, Clock::time_point now)
{
    using namespace protocol;
    // An unfinished piece that has waited too long is given up, so that its missing end is not
    // taken from a later reply.
    if (!pending_.empty() && now - pendingSince_ > kStaleAfter)
        pending_.clear();
    if (pending_.empty())
        pendingSince_ = now;
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());

    std::vector<Piece> pieces;
    std::size_t at = 0;     // where the search goes on
    std::size_t keep = 0;   // the first byte that may still belong to a piece
    for (;;) {
        const std::size_t marker = Find(pending_, kFrameMarker, at);
        const std::size_t word = Find(pending_, kNameReplyWord, at);
        const std::size_t start = std::min(marker, word);
        if (start == pending_.size()) {
            // The start of a marker or name word may be at the very end.
            const std::size_t tail = std::max(kFrameMarker.size(), kNameReplyWord.size()) - 1;
            // With a longest word of 5 bytes, say, the last 4 are kept, as they may begin one. The
            // maximum with at keeps consumed bytes from being read twice.
            keep = std::max(at, pending_.size() > tail ? pending_.size() - tail : 0);
            break;
        }
        if (start == marker) {
            const std::size_t frame = marker + kFrameMarker.size();
            if (frame + kFramePayloadOffset > pending_.size()) {
                keep = marker;
                break;
            }
            // The length is big-endian: bytes 0x01 0x02 give 258.
            const std::size_t length =
                (std::size_t{pending_[frame + kFrameLengthOffset]} << 8) | pending_[frame + kFrameLengthOffset + 1];
            if (length + kFrameOverhead > kLongestFrame) {
                at = marker + 1;  // no frame of this device is that long: noise
                continue;
            }
            const std::size_t end = frame + kFrameOverhead + length;
            if (end > pending_.size()) {
                keep = marker;
                break;
            }
            const std::uint8_t* data = pending_.data() + frame;
            if (FrameChecksum(data, kFramePayloadOffset + length) != data[kFramePayloadOffset + length]) {
                // The search resumes one byte on, not after the supposed frame, since a real one
                // may start inside it.
                at = marker + 1;
                continue;
            }
            pieces.emplace_back(pending_.begin() + static_cast<std::ptrdiff_t>(marker),
                                pending_.begin() + static_cast<std::ptrdiff_t>(end));
            at = end;
            continue;
        }
        const std::size_t lineFeed = Find(pending_, "\n", word);
        if (lineFeed == pending_.size()) {
            // Without a line feed a short line waits for more bytes; one past the limit is noise,
            // so it cannot hold up the buffer.
            if (pending_.size() - word > kLongestNameLine) {
                at = word + 1;
                continue;
            }
            keep = word;
            break;
        }
        if (lineFeed - word > kLongestNameLine) {
            at = word + 1;
            continue;
        }
        pieces.emplace_back(pending_.begin() + static_cast<std::ptrdiff_t>(word),
                            pending_.begin() + static_cast<std::ptrdiff_t>(lineFeed + 1));
        at = lineFeed + 1;
    }
    // If nothing was dropped, the same piece is still waiting and its age keeps counting;
    // otherwise the remainder starts a new wait.
    const bool progressed = keep > 0;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(std::min(keep, pending_.size())));
    if (progressed)
        pendingSince_ = now;
    return pieces;
}
