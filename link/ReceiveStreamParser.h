#pragma once
// Scans one chunk of device output: checks and decodes every reply frame that
// follows a "master>>" marker, and cuts the device name out of a name reply.
// It stores what it decodes in the snapshot, then raises the matching ready and
// replied flags. Each chunk stands alone; nothing carries over to the next one.
// Which frame type carries which kind of data, and which flags announce it, is
// the table of DataKinds.h; the decoders of the frames are here.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class ConnectionFlags;
class DeviceSnapshot;

class ReceiveStreamParser {
public:
    ReceiveStreamParser(DeviceSnapshot& snapshot, ConnectionFlags& flags);

    // Reads only the chunk's own bytes; the zero byte that the receive handler
    // puts after them is never needed. Returns the index just past the last
    // whole frame or name line in the chunk, 0 when there is none: a reader
    // that gathers a stream may drop what lies before it.
    std::size_t Parse(std::span<const std::uint8_t> chunk);

    // The decoders of the frames' data (payload byte 1 onward), which the
    // table of kinds names; false when the frame is refused.
    static bool DecodeRouting(std::span<const std::uint8_t> data, DeviceSnapshot& snapshot);
    static bool DecodeEdid(std::span<const std::uint8_t> data, DeviceSnapshot& snapshot);
    static bool DecodeNet(std::span<const std::uint8_t> data, DeviceSnapshot& snapshot);

private:
    // Decodes the frame that starts at start; the index just past it when its
    // checksum holds, else 0.
    std::size_t DecodeFrameAt(std::span<const std::uint8_t> chunk, std::size_t start);
    // The index just past the name line when one was taken, else 0.
    std::size_t DecodeName(std::span<const std::uint8_t> text, std::size_t wordAt, const std::vector<bool>& inFrame);

    DeviceSnapshot& snapshot_;
    ConnectionFlags& flags_;
};
