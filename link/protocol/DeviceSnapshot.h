#pragma once
// The last decoded state of the device. The session's one instance is written by
// the reply parser and read by the pages, all on the UI thread, so it needs no lock.

#include "Protocol.h"

#include <array>
#include <cstdint>
#include <string_view>

// Entry k is output k+1; the low 6 bits are the 0-based input that output carries.
using RoutingTable = std::array<std::uint8_t, protocol::kOutputCount>;

struct EdidEntry {
    std::uint8_t mode = protocol::kEdidModeNone;  // 0 to 11; 12 or more: nothing received
    std::uint8_t options = 0;                     // option bits of the input's EDID
    bool operator==(const EdidEntry&) const = default;
};
static_assert(sizeof(EdidEntry) == 2);

// Entry k is input k+1. A frame stores its data into it as a flat run of bytes.
using EdidTable = std::array<EdidEntry, protocol::kInputCount>;

// Network settings in the byte order a net frame carries them.
struct NetInfoRecord {
    std::uint8_t dhcp = 0;                  // exactly 1 means DHCP on
    std::array<std::uint8_t, 4> ip{};       // first octet first
    std::array<std::uint8_t, 4> mask{};
    std::array<std::uint8_t, 4> gw{};
    std::array<std::uint8_t, 4> dns{};
    std::array<std::uint8_t, 6> mac{};

    // Fills every field from the 23 bytes that start at bytes.
    static NetInfoRecord FromBytes(const std::uint8_t* bytes);
    std::array<std::uint8_t, protocol::kNetRecordSize> ToBytes() const;
    bool operator==(const NetInfoRecord&) const = default;
};
static_assert(sizeof(NetInfoRecord) == protocol::kNetRecordSize);

// The device's name as received: raw bytes, zero-terminated, at most 63 of them.
struct DeviceNameText {
    std::array<char, protocol::kDeviceNameSize> bytes{};

    std::string_view View() const;
    void Clear() { bytes.fill(0); }
    // Stores at most 63 bytes of name and always leaves a terminating zero.
    void Assign(std::string_view name);
    bool operator==(const DeviceNameText&) const = default;
};

class DeviceSnapshot {
public:
    RoutingTable routing{};
    EdidTable edid{};
    NetInfoRecord net{};
    DeviceNameText name{};

    // A new connection forgets the network record and the EDID modes; the
    // routing, the EDID options and the name are kept.
    void ResetAtConnect();

};
