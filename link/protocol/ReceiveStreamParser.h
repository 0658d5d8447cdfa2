#pragma once
// The reply parser: checks and decodes every reply frame that follows a
// "master>>" marker, and cuts the device name out of a name reply, storing
// what it decodes in the snapshot and returning which kinds it decoded.
// Which frame type carries which kind of data is the table of DataKinds.h;
// the decoders of the frames' data are FrameDecoders.
//
// Two ways to feed it: one chunk that stands alone (the panel's channel reads
// a whole reply at once, and nothing carries over), or the bytes as they
// arrive (Feed): a reply split over reads decodes once it is whole, noise
// before or after it costs nothing, and a reply counts once; only the start
// of a reply that is not whole yet is kept for the next feed.

#include "DataKinds.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class DeviceSnapshot;

// What a parse decoded: the kinds of its frames in the order they stood, then
// the name's (a kind that came twice, twice), each stored in the snapshot
// before the parse returned.
struct ParsedReplies {
    std::vector<DataKind> kinds;
    // The index just past the last whole frame or name line in the chunk, 0
    // when there is none: a reader that gathers a stream may drop what lies before it.
    std::size_t used = 0;
};

class ReceiveStreamParser {
public:
    explicit ReceiveStreamParser(DeviceSnapshot& snapshot);

    // One chunk alone. Reads only the chunk's own bytes; the zero byte that
    // the receive handler puts after them is never needed.
    ParsedReplies Parse(std::span<const std::uint8_t> chunk);

    // The bytes as they arrive: the kinds that what came so far completes.
    std::vector<DataKind> Feed(std::span<const std::uint8_t> bytes);
    // Forgets the start of a reply kept from earlier feeds (a new request's
    // reply begins after what came before it).
    void Forget() { pending_.clear(); }

private:
    // Decodes the frame that starts at start; the index just past it when its
    // checksum holds, else 0.
    std::size_t DecodeFrameAt(std::span<const std::uint8_t> chunk, std::size_t start, ParsedReplies& parsed);
    // The index just past the name line when one was taken, else 0.
    std::size_t DecodeName(std::span<const std::uint8_t> text, std::size_t wordAt, const std::vector<bool>& inFrame,
                           ParsedReplies& parsed);

    DeviceSnapshot& snapshot_;
    std::vector<std::uint8_t> pending_;  // fed, and possibly the start of a reply not yet whole
};
