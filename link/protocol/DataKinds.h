#pragma once
// The one table of the kinds of device data: what asks the device for each
// kind, which reply frame carries it (or, for the name, its text line), the
// decoder that stores it in the snapshot, and whether the status request for
// everything brings it. The parser decodes by it; the programs without a
// window wait for its kinds; the panel adds its own columns (its flags and
// timers, PanelKinds) row by row.
// A new kind is a new row here, its decoder in the parser and its view.

#include "Protocol.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

class DeviceSnapshot;

// The row order is the order in which the panel's updater shows the kinds.
enum class DataKind : std::uint8_t { Name, Routing, Edid, Net };

struct DataKindInfo {
    // Stores a frame's data (payload byte 1 onward) in the snapshot; false
    // when the frame cannot be taken, and then nothing is announced.
    using Decoder = bool (*)(std::span<const std::uint8_t> data, DeviceSnapshot& snapshot);

    DataKind kind;
    std::string_view label;                  // in words, for messages and logs
    std::string_view request;                // asks the device for this kind alone
    std::optional<protocol::FrameType> frame; // none: the reply is a text line
    Decoder decode;                          // for a frame; none for a text line
    bool inWholeState;                       // the status request for everything brings it
};

class DataKinds {
public:
    static constexpr std::size_t kCount = 4;  // the rows of the table

    static std::span<const DataKindInfo> All();
    static const DataKindInfo& Of(DataKind kind);
    // The kind a frame type carries; nullptr for a type no kind has.
    static const DataKindInfo* ForFrame(std::uint8_t type);
};

// A set of kinds, as the parser reports them and the headless link waits for them.
class DataKindSet {
public:
    constexpr DataKindSet() = default;
    static DataKindSet WholeState();

    void Add(DataKind kind) { bits_ |= Bit(kind); }
    void Remove(DataKindSet kinds) { bits_ &= ~kinds.bits_; }
    void Add(DataKindSet kinds) { bits_ |= kinds.bits_; }
    bool Has(DataKind kind) const { return (bits_ & Bit(kind)) != 0; }
    bool HasAll(DataKindSet kinds) const { return (bits_ & kinds.bits_) == kinds.bits_; }
    bool Empty() const { return bits_ == 0; }
    void Clear() { bits_ = 0; }

private:
    static constexpr std::uint8_t Bit(DataKind kind) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(kind)); }
    std::uint8_t bits_ = 0;
};
