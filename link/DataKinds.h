#pragma once
// The one table of the kinds of device data that go through the refresh cycle:
// a request asks for the kind, the parser decodes its frame (or, for the name,
// its text line) into the snapshot and raises its ready and replied flags;
// the updater shows it and lowers the ready flag; a manual request's deadline
// shows it and lowers the replied flag, or reports that nothing came.
//
// Everything that goes through the cycle reads this table instead of listing
// the kinds again: the parser, the poll's "whole state is in" test, the
// updater's order, the pages' deadlines, and the programs without a window.
// A new kind is a new row here, its decoder in the parser and its view.

#include "ConnectionFlags.h"
#include "Protocol.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

class DeviceSnapshot;

// The row order is the order in which the updater shows the kinds.
enum class DataKind : std::uint8_t { Name, Routing, Edid, Net };

// A kind is shown in one of two forms: for the updater, which lowers the ready
// flag, or at a manual request's deadline, which lowers the replied flag.
enum class RefreshForm { Updater, Manual };

struct DataKindInfo {
    using FlagMember = ConnectionFlags::Flag ConnectionFlags::*;
    // Stores a frame's data (payload byte 1 onward) in the snapshot; false
    // when the frame cannot be taken, and then no flag is raised.
    using Decoder = bool (*)(std::span<const std::uint8_t> data, DeviceSnapshot& snapshot);

    DataKind kind;
    std::string_view label;                  // in words, for messages and logs
    std::string_view request;                // asks the device for this kind alone
    std::optional<protocol::FrameType> frame; // none: the reply is a text line
    Decoder decode;                          // for a frame; none for a text line
    FlagMember ready;                        // decoded, not yet shown by the updater
    FlagMember replied;                      // decoded since the last manual refresh was shown
    int timerId;                             // the refresh deadline's window timer
    int deadlineMs;                          // how long a manual request waits
    bool inWholeState;                       // the status request for everything brings it
};

class DataKinds {
public:
    static constexpr std::size_t kCount = 4;  // the rows of the table

    static std::span<const DataKindInfo> All();
    static const DataKindInfo& Of(DataKind kind);
    // The kind a frame type carries; nullptr for a type no kind has.
    static const DataKindInfo* ForFrame(std::uint8_t type);

    static ConnectionFlags::Flag& Flag(ConnectionFlags& flags, DataKind kind, RefreshForm form);
    static const ConnectionFlags::Flag& Flag(const ConnectionFlags& flags, DataKind kind, RefreshForm form);
    // The parser's announcement of a freshly stored kind: ready, then replied.
    static void Announce(ConnectionFlags& flags, DataKind kind);
    // True when every kind of the whole state has this form's flag raised:
    // ready flags for the poll of a new connection, replied flags for a
    // request that waits for everything.
    static bool WholeStateIn(const ConnectionFlags& flags, RefreshForm form);
};
