/*
 * Moves the network record and the device name between raw bytes and their fields, and resets part
 * of the snapshot.
 */
#include "DeviceSnapshot.h"

#include <algorithm>
#include <cstring>

NetInfoRecord NetInfoRecord::FromBytes(const std::uint8_t* bytes)
{
    NetInfoRecord record;
    std::memcpy(&record, bytes, protocol::kNetRecordSize);  // plain bytes, no padding
    return record;
}

std::array<std::uint8_t, protocol::kNetRecordSize> NetInfoRecord::ToBytes() const
{
    std::array<std::uint8_t, protocol::kNetRecordSize> out{};
    std::memcpy(out.data(), this, out.size());
    return out;
}

std::string_view DeviceNameText::View() const
{
    return std::string_view(bytes.data(), ::strnlen(bytes.data(), bytes.size()));
}

void DeviceNameText::Assign(std::string_view name)
{
    // Zeroing all 64 bytes keeps the tail of a longer old name out of the defaulted ==, which
    // compares the whole array.
    bytes.fill(0);
    const std::size_t count = std::min(name.size(), bytes.size() - 1);
    std::copy_n(name.data(), count, bytes.data());
}

void DeviceSnapshot::ResetAtConnect()
{
    net = NetInfoRecord{};
    for (EdidEntry& entry : edid)
        entry.mode = protocol::kEdidModeNone;
}
