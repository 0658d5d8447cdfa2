#pragma once
// The device's output: plain text around checked byte frames. Each frame
// follows the marker "master>>": type, a second type byte, a big-endian payload
// length, the payload (byte 0 is not data) and the XOR of all of them.

#include "CommandReader.h"
#include "MatrixState.h"
#include "Protocol.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;

// Second type byte and payload byte 0: carried and checked, never decoded.
inline constexpr std::uint8_t kFrameSubtype = 0x00;
inline constexpr std::uint8_t kPayloadLead = 0x80;  // the device address of "#upper:80/..."

}  // namespace sim

class ReplyWriter {
public:
    // One frame, marker not included. A bad checksum is the true one inverted.
    static sim::Bytes Frame(protocol::FrameType type, std::span<const std::uint8_t> data, bool badChecksum = false);
    static sim::Bytes NetFrame(const MatrixState& state, bool badChecksum = false);
    static sim::Bytes RoutingFrame(const MatrixState& state, bool badChecksum = false);
    static sim::Bytes EdidFrame(const MatrixState& state, bool badChecksum = false);

    // The frame types a status request asks for, in the order they are sent.
    static std::vector<protocol::FrameType> FramesFor(std::string_view statusRequest);

    // The request echoed on its own line, then each frame after the marker on a line.
    static sim::Bytes StatusReply(std::string_view request, const MatrixState& state, bool badChecksum = false);
    // What the device sends unprompted after a change on its front panel.
    static sim::Bytes StatusReport(protocol::FrameType type, const MatrixState& state, bool badChecksum = false);
    // "#Type: <name>" and a bare line feed (a carriage return would become part of the name).
    static sim::Bytes NameReply(std::string_view request, std::string_view name, bool lineFeed = true);
    // The echoed command and a one-word result line for set commands.
    static sim::Bytes Acknowledge(std::string_view command, CommandOutcome outcome);
    // Line garbage: no marker, no "#Type", but a zero byte and a stray ">>".
    static sim::Bytes Noise();
};
