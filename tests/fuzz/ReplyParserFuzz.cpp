// Device output into the reply parser: once as one chunk, then cut into
// pieces as the panel's receive handler may get it, each parsed alone, and
// the same pieces fed one after another as the headless link feeds them.
// Each chunk is copied into a buffer of its own exact size, so a read past
// its end is caught.
#include "DeviceSnapshot.h"
#include "FuzzCheck.h"
#include "Protocol.h"
#include "ReceiveStreamParser.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace {

bool Contains(const std::vector<std::uint8_t>& bytes, std::string_view text)
{
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end(),
                       [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })
        != bytes.end();
}

bool SameState(const DeviceSnapshot& a, const DeviceSnapshot& b)
{
    return a.routing == b.routing && a.edid == b.edid && a.net == b.net && a.name == b.name;
}

// Each chunk alone, so what the parse returns tells what this chunk did.
void ParseChecked(DeviceSnapshot& snapshot, std::span<const std::uint8_t> piece)
{
    const std::vector<std::uint8_t> chunk(piece.begin(), piece.end());
    const DeviceSnapshot before = snapshot;

    const std::vector<DataKind> kinds = ReceiveStreamParser(snapshot).Parse(chunk).kinds;
    const bool nameDecoded = std::find(kinds.begin(), kinds.end(), DataKind::Name) != kinds.end();

    Check(snapshot.name.bytes.back() == 0, "the name keeps its terminating zero");
    if (!Contains(chunk, protocol::kFrameMarker) && !Contains(chunk, protocol::kNameReplyWord)) {
        Check(SameState(before, snapshot), "a chunk with no frame and no name reply changes nothing");
        Check(kinds.empty(), "a chunk with no frame and no name reply decodes nothing");
    }
    if (nameDecoded)
        Check(Contains(chunk, snapshot.name.View()), "a decoded name is bytes of its chunk");
    else
        Check(snapshot.name == before.name, "the name changes only when a name is decoded");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> input(data, size);
    DeviceSnapshot snapshot;
    ParseChecked(snapshot, input);

    // The cut follows the input's length, so the fuzzer tries many of them.
    const std::size_t piece = 1 + size % 61;
    for (std::size_t at = 0; at < size; at += piece)
        ParseChecked(snapshot, input.subspan(at, std::min(piece, size - at)));

    DeviceSnapshot fed;
    ReceiveStreamParser parser(fed);
    const std::vector<std::uint8_t> whole(input.begin(), input.end());
    for (std::size_t at = 0; at < size; at += piece) {
        const std::span<const std::uint8_t> part = input.subspan(at, std::min(piece, size - at));
        const std::vector<std::uint8_t> exact(part.begin(), part.end());
        for (DataKind kind : parser.Feed(exact)) {
            Check(Contains(whole, kind == DataKind::Name ? protocol::kNameReplyWord : protocol::kFrameMarker),
                  "what is decoded from the stream has its reply in it");
        }
        Check(fed.name.bytes.back() == 0, "the name keeps its terminating zero");
    }
    return 0;
}
