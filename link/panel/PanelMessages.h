#pragma once
// The panel's own numbers of its conversation with the matrix, beside the
// wire protocol's (Protocol.h): the window messages the serial channel and
// the TCP link post, the window timers and their times, and when the channel
// announces received bytes. In the protocol's namespace, as the panel has
// always named them.

#include "Protocol.h"

namespace protocol {

// ---- Receiving ------------------------------------------------------------

inline constexpr unsigned kReceiveThreshold = 2;        // least bytes queued for a notification
inline constexpr unsigned kReceiveGatherMs = 500;       // pause before announcing received bytes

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

}  // namespace protocol
