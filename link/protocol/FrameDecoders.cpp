#include "FrameDecoders.h"

#include "DeviceSnapshot.h"
#include "Protocol.h"

#include <algorithm>

bool FrameDecoders::DecodeRouting(std::span<const std::uint8_t> data, DeviceSnapshot& snapshot)
{
    // More data than outputs: the table takes what fits.
    std::copy_n(data.begin(), std::min(data.size(), snapshot.routing.size()), snapshot.routing.begin());
    return true;
}

bool FrameDecoders::DecodeEdid(std::span<const std::uint8_t> data, DeviceSnapshot& snapshot)
{
    for (std::size_t k = 0; k < std::min(data.size(), 2 * snapshot.edid.size()); ++k) {
        EdidEntry& entry = snapshot.edid[k / 2];
        (k % 2 == 0 ? entry.mode : entry.options) = data[k];
    }
    return true;
}

bool FrameDecoders::DecodeNet(std::span<const std::uint8_t> data, DeviceSnapshot& snapshot)
{
    // A short network record would leave the old and new settings mixed.
    if (data.size() < protocol::kNetRecordSize)
        return false;
    snapshot.net = NetInfoRecord::FromBytes(data.data());
    return true;
}
