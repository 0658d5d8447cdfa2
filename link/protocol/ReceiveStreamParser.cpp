#include "ReceiveStreamParser.h"

#include "DeviceSnapshot.h"
#include "Protocol.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kMasterWord = protocol::kFrameMarker.substr(0, 6);  // "master"

// Position of needle in haystack, or haystack.size() when it is absent.
std::size_t Find(std::span<const std::uint8_t> haystack, std::string_view needle, std::size_t from = 0)
{
    const auto begin = haystack.begin() + static_cast<std::ptrdiff_t>(std::min(from, haystack.size()));
    const auto it = std::search(begin, haystack.end(), needle.begin(), needle.end(),
                                [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
    return static_cast<std::size_t>(it - haystack.begin());
}

bool StartsFrame(std::span<const std::uint8_t> chunk, std::size_t i)
{
    return i + 1 < chunk.size() && chunk[i] == '>' && chunk[i + 1] == '>'
        && std::memcmp(chunk.data() + i - kMasterWord.size(), kMasterWord.data(), kMasterWord.size()) == 0;
}

// Where a reply could begin, from `from` on: its frame marker or name word,
// or a part of either that the next bytes may complete.
std::size_t ReplyStart(std::span<const std::uint8_t> bytes, std::size_t from)
{
    const std::size_t at = std::min(Find(bytes, protocol::kFrameMarker, from), Find(bytes, protocol::kNameReplyWord, from));
    if (at < bytes.size())
        return at;
    constexpr std::size_t kPartLimit = std::max(protocol::kFrameMarker.size(), protocol::kNameReplyWord.size()) - 1;
    return std::max(from, bytes.size() - std::min(bytes.size(), kPartLimit));
}

}  // namespace

ReceiveStreamParser::ReceiveStreamParser(DeviceSnapshot& snapshot) : snapshot_(snapshot) {}

std::vector<DataKind> ReceiveStreamParser::Feed(std::span<const std::uint8_t> bytes)
{
    // A talkative device could outgrow one receive buffer; what decoded so far stays decoded.
    if (pending_.size() + bytes.size() > protocol::kReceiveCapacity)
        pending_.clear();
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    // The name's text ends at the first zero byte, and noise that came before
    // the reply may hold one, so the parse starts where the reply does, at its
    // first frame marker or name word; frames are found wherever they stand,
    // and what follows a reply ends nothing in it.
    const std::size_t start = ReplyStart(pending_, 0);
    ParsedReplies parsed;
    if (start < pending_.size())
        parsed = Parse(std::span(pending_).subspan(start));
    // What was decoded goes, so no reply is announced twice, and so does the
    // noise after it, up to where a reply not yet whole may begin.
    const std::size_t keep = ReplyStart(pending_, start + parsed.used);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(keep));
    return std::move(parsed.kinds);
}

ParsedReplies ReceiveStreamParser::Parse(std::span<const std::uint8_t> chunk)
{
    ParsedReplies parsed;
    if (chunk.size() <= kMasterWord.size())
        return parsed;

    // Every frame is decoded, wherever it stands. A front-panel report and a
    // name reply that arrive within one gathering pause share a chunk, and
    // neither may be lost for the other.
    std::vector<bool> inFrame(chunk.size(), false);
    std::size_t used = 0;
    for (std::size_t i = kMasterWord.size(); i < chunk.size(); ++i) {
        if (!StartsFrame(chunk, i))
            continue;
        // The scan goes on right after the first '>', not after the frame.
        const std::size_t end = DecodeFrameAt(chunk, i + 2, parsed);
        used = std::max(used, end);
        if (end > 0)
            std::fill(inFrame.begin() + static_cast<std::ptrdiff_t>(i - kMasterWord.size()),
                      inFrame.begin() + static_cast<std::ptrdiff_t>(end), true);
    }

    parsed.used = used;
    if (Find(chunk, protocol::kNameReplyWord) == chunk.size())
        return parsed;  // no name reply anywhere: the usual case

    // The text runs up to its first zero byte outside the frames. Frames are
    // binary and often hold zero bytes: they neither end the text nor count as
    // part of it.
    std::size_t textEnd = 0;
    while (textEnd < chunk.size() && !(chunk[textEnd] == 0 && !inFrame[textEnd]))
        ++textEnd;
    const auto text = chunk.first(textEnd);
    for (std::size_t at = Find(text, protocol::kNameReplyWord); at < text.size();
         at = Find(text, protocol::kNameReplyWord, at + 1)) {
        if (!inFrame[at]) {
            parsed.used = std::max(used, DecodeName(text, at, inFrame, parsed));
            break;
        }
    }
    return parsed;
}

std::size_t ReceiveStreamParser::DecodeFrameAt(std::span<const std::uint8_t> chunk, std::size_t start,
                                               ParsedReplies& parsed)
{
    using namespace protocol;
    if (start + kFramePayloadOffset > chunk.size())
        return 0;
    const std::size_t length = (std::size_t{chunk[start + kFrameLengthOffset]} << 8) | chunk[start + kFrameLengthOffset + 1];
    const std::size_t end = start + kFrameOverhead + length;
    if (end > chunk.size())
        return 0;  // runs past the chunk; the rest of it never comes in this chunk
    const std::uint8_t* frame = chunk.data() + start;
    if (FrameChecksum(frame, kFramePayloadOffset + length) != frame[kFramePayloadOffset + length])
        return 0;

    const DataKindInfo* kind = DataKinds::ForFrame(frame[kFrameTypeOffset]);
    const std::size_t dataLength = length > 0 ? length - 1 : 0;
    if (kind != nullptr && kind->decode(std::span(frame + kFrameDataOffset, dataLength), snapshot_))
        parsed.kinds.push_back(kind->kind);
    return end;
}

std::size_t ReceiveStreamParser::DecodeName(std::span<const std::uint8_t> text, std::size_t wordAt,
                                            const std::vector<bool>& inFrame, ParsedReplies& parsed)
{
    const std::size_t colon = Find(text, ":", wordAt);
    if (colon == text.size())
        return 0;
    const std::size_t lineFeed = Find(text, "\n", colon + 1);
    if (lineFeed == text.size())
        return 0;  // the line may end in the next chunk; that name is not taken
    // A name line with a frame inside it is not one the device wrote.
    if (std::find(inFrame.begin() + static_cast<std::ptrdiff_t>(wordAt),
                  inFrame.begin() + static_cast<std::ptrdiff_t>(lineFeed), true)
        != inFrame.begin() + static_cast<std::ptrdiff_t>(lineFeed))
        return 0;

    // The byte right after the colon is skipped whatever it is.
    const std::size_t first = std::min(colon + 2, lineFeed);
    snapshot_.name.Assign(std::string_view(reinterpret_cast<const char*>(text.data()) + first, lineFeed - first));
    parsed.kinds.push_back(DataKind::Name);
    return lineFeed + 1;
}
