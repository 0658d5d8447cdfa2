#pragma once
// Scans one chunk of device output: checks and decodes every reply frame that
// follows a "master>>" marker, and cuts the device name out of a name reply.
// It stores what it decodes in the snapshot, then raises the matching ready and
// replied flags. Each chunk stands alone; nothing carries over to the next one.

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
    // puts after them is never needed.
    void Parse(std::span<const std::uint8_t> chunk);

private:
    // Decodes the frame that starts at start; the index just past it when its
    // checksum holds, else 0.
    std::size_t DecodeFrameAt(std::span<const std::uint8_t> chunk, std::size_t start);
    void DecodeName(std::span<const std::uint8_t> text, std::size_t wordAt, const std::vector<bool>& inFrame);

    DeviceSnapshot& snapshot_;
    ConnectionFlags& flags_;
};
