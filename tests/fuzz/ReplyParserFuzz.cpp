// Device output into the panel's reply parser: once as one chunk, then cut
// into pieces as the receive handler may get it. Each chunk is copied into a
// buffer of its own exact size, so a read past its end is caught.
#include "ConnectionFlags.h"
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

// Fresh flags for each chunk, so a raised one tells what this chunk did.
void ParseChecked(DeviceSnapshot& snapshot, std::span<const std::uint8_t> piece)
{
    const std::vector<std::uint8_t> chunk(piece.begin(), piece.end());
    const DeviceSnapshot before = snapshot;
    ConnectionFlags flags;

    ReceiveStreamParser(snapshot, flags).Parse(chunk);

    Check(snapshot.name.bytes.back() == 0, "the name keeps its terminating zero");
    if (!Contains(chunk, protocol::kFrameMarker) && !Contains(chunk, protocol::kNameReplyWord)) {
        Check(SameState(before, snapshot), "a chunk with no frame and no name reply changes nothing");
        Check(flags.Raises() == 0, "a chunk with no frame and no name reply raises no flag");
    }
    if (flags.nameReady.IsRaised())
        Check(Contains(chunk, snapshot.name.View()), "a decoded name is bytes of its chunk");
    else
        Check(snapshot.name == before.name, "the name changes only with the name flag");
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
    return 0;
}
