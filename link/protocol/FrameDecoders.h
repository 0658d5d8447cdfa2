#pragma once
// The decoders of the reply frames' data (payload byte 1 onward) into the
// snapshot, which the table of kinds (DataKinds) names row by row and the
// reply parser calls through it.

#include <cstdint>
#include <span>

class DeviceSnapshot;

class FrameDecoders {
public:
    // Each returns false when the frame is refused; then nothing is stored.
    static bool DecodeRouting(std::span<const std::uint8_t> data, DeviceSnapshot& snapshot);
    static bool DecodeEdid(std::span<const std::uint8_t> data, DeviceSnapshot& snapshot);
    static bool DecodeNet(std::span<const std::uint8_t> data, DeviceSnapshot& snapshot);
};
