#pragma once
// The wire protocol of the HDMI 2.0 8x8 matrix: command texts, frame layout,
// checksum rule, state sizes, the device's pause between commands and the
// line's queues. Everything the device and a program that talks to it agree
// on lives here, in one place; the panel's own window message and timer
// numbers are in the panel's emulation (PanelMessages.h).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace protocol {

// ---- Reply frames ---------------------------------------------------------

// A reply frame follows directly after this 8-byte marker in the device's text.
inline constexpr std::string_view kFrameMarker = "master>>";
// Offsets inside a frame, counted from the first byte after the marker.
inline constexpr std::size_t kFrameTypeOffset = 0;     // 1 net, 2 routing, 3 EDID
inline constexpr std::size_t kFrameSubtypeOffset = 1;  // covered by the checksum, never examined
inline constexpr std::size_t kFrameLengthOffset = 2;   // payload length L, big-endian, 2 bytes
inline constexpr std::size_t kFramePayloadOffset = 4;  // L payload bytes, then the checksum
inline constexpr std::size_t kFrameOverhead = 5;       // header (4) + checksum (1)
// Payload byte 0 is not data; a frame's data starts at payload byte 1.
inline constexpr std::size_t kFrameDataOffset = kFramePayloadOffset + 1;

enum class FrameType : std::uint8_t {
    Net = 1,      // NetFrame: 23 data bytes in NetInfoRecord order
    Routing = 2,  // RoutingFrame: 8 routing bytes, outputs 1 to 8
    Edid = 3,     // EdidFrame: 8 (mode, options) pairs, inputs 1 to 8
};

// XOR of every byte from the frame type up to the last payload byte, from 0.
constexpr std::uint8_t FrameChecksum(const std::uint8_t* bytes, std::size_t count)
{
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum ^= bytes[i];
    return sum;
}

// The name reply carries the name after this word, a colon and one skipped byte,
// up to a line feed.
inline constexpr std::string_view kNameReplyWord = "#Type";

// ---- Device state sizes -----------------------------------------------------

inline constexpr std::size_t kOutputCount = 8;
inline constexpr std::size_t kInputCount = 8;
inline constexpr std::uint8_t kRoutingInputMask = 0x3F;  // upper two bits are ignored
inline constexpr std::uint8_t kEdidModeCount = 12;      // modes 0 to 11
inline constexpr std::uint8_t kEdidModeNone = 12;       // 12 or more: nothing received
inline constexpr std::size_t kNetRecordSize = 23;
inline constexpr std::size_t kDeviceNameSize = 64;      // 63 name bytes and a zero byte

// ---- Commands (no terminator, no line end) ----------------------------------

inline constexpr std::string_view kStatusAll = "#upper:80/00";
inline constexpr std::string_view kStatusNet = "#upper:80/100";
inline constexpr std::string_view kStatusRouting = "#upper:80/200";
inline constexpr std::string_view kStatusEdid = "#upper:80/300";
inline constexpr std::string_view kReadName = "@R 19 !";
inline constexpr std::string_view kPowerOn = "@T 0F 01 !";
inline constexpr std::string_view kPowerOff = "@T 0F 00 !";
inline constexpr std::string_view kRestart = "@T 50 !";
inline constexpr std::string_view kDefaultSettings = "@T 51 !";

// What the device's command reader acts on wherever it stands, even inside an
// unfinished command: the end of an "@" command and the starts of set, read
// and status commands.
inline constexpr std::string_view kCommandEnd = " !";
inline constexpr std::string_view kSetStart = "@T";
inline constexpr std::string_view kReadStart = "@R";
inline constexpr std::string_view kStatusStart = "#upper:";

// ---- Serial line and receiving ----------------------------------------------

inline constexpr std::size_t kQueueSize = 16384;        // each way
inline constexpr std::size_t kReceiveBufferSize = 16384;
inline constexpr std::size_t kReceiveCapacity = 16383;  // one byte left for the terminator
inline constexpr unsigned kCommandPauseMs = 100;        // the device's gap: at least this before each command

// ---- TCP link ---------------------------------------------------------------

inline constexpr std::uint16_t kDeviceTcpPort = 8080;

}  // namespace protocol
