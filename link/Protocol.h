#pragma once
// The wire protocol of the HDMI 2.0 8x8 matrix and the fixed numbers of the
// panel's conversation with it: command texts, frame layout, checksum rule,
// window message numbers, timer ids and pauses. Everything that the device or
// the panel's threads agree on lives here, in one place.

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
inline constexpr unsigned kReceiveThreshold = 2;        // least bytes queued for a notification
inline constexpr unsigned kReceiveGatherMs = 500;       // pause before announcing received bytes
inline constexpr unsigned kCommandPauseMs = 100;        // every sender sleeps this before a write

// ---- Window messages ------------------------------------------------------

inline constexpr int kWmUser = 1024;
inline constexpr int WM_COMM_RECEIVE = kWmUser + 618;  // 1642: bytes are queued
inline constexpr int WM_COMM_CTS = kWmUser + 619;      // 1643
inline constexpr int WM_COMM_DSR = kWmUser + 621;      // 1645
inline constexpr int WM_COMM_RING = kWmUser + 623;     // 1647
inline constexpr int WM_COMM_RLSD = kWmUser + 624;     // 1648
inline constexpr int WM_COMM_BREAK = kWmUser + 625;    // 1649
inline constexpr int WM_COMM_TXEMPTY = kWmUser + 626;  // 1650
inline constexpr int WM_COMM_ERROR = kWmUser + 627;    // 1651
inline constexpr int WM_COMM_HANGUP = kWmUser + 628;   // 1652: the line has gone (an adapter pulled)
inline constexpr int WM_INITIAL_DATA_READY = 1128;     // the first whole snapshot is in
inline constexpr int WM_SOCKET_RECEIVE = kWmUser + 1010;  // 2034: text from the TCP link

// ---- Window timers ----------------------------------------------------------

inline constexpr int TIMER_NAME_REPLY = 1024;
inline constexpr int TIMER_INITIAL_DATA = 19910923;
inline constexpr int TIMER_ROUTING_REPLY = 1025;
inline constexpr int TIMER_EDID_REPLY = 1026;
inline constexpr int TIMER_NET_REPLY = 1027;
inline constexpr int TIMER_KEEP_ALIVE = 19900917;

inline constexpr int kInitialDataMs = 3000;
inline constexpr int kNameReplyAfterGetMs = 1500;
inline constexpr int kNameReplyAfterInitialMs = 2000;
inline constexpr int kPageReplyMs = 2000;
inline constexpr int kKeepAliveMs = 10000;
inline constexpr int kNameRequestSettleMs = 200;  // after the name request of the first snapshot

// ---- TCP link ---------------------------------------------------------------

inline constexpr std::uint16_t kDeviceTcpPort = 8080;

}  // namespace protocol
