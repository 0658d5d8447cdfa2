#pragma once
// The hub's live feed for web pages: a WebSocket (Boost.Beast) at
// /api/events. A client first gets the whole state, as GET /api/state gives
// it, as {"type": "state", ...}; then one message per changed part, each
// {"type": PART, ...its fields}: "name", "routing", "edid", "network",
// "labels", "presets", and "link" (with "lastError") last, so a page that
// hears the line is back already shows what came with it. Each client gets
// a part only when it differs from what that client last got.
//
// The upgrade is checked as every API request is (Host, Origin, and beyond
// loopback the token). A browser cannot set an Authorization header on a
// WebSocket, so the token comes as a second subprotocol, "bearer.TOKEN",
// beside "hdmi-matrix"; it never appears in a URL or the log. Clients are
// capped in number, and a client that lets too many messages queue up is
// dropped rather than let the hub grow; the kernel's own send buffer for each
// is kept small, so the cap covers nearly all that waits for a client.

#include "AccessPolicy.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <memory>
#include <string>
#include <string_view>

class MatrixService;

class EventStream {
public:
    static constexpr std::string_view kPath = "/api/events";
    static constexpr std::string_view kProtocol = "hdmi-matrix";
    static constexpr std::string_view kTokenPrefix = "bearer.";
    // Counted apart from plain requests: in all, and from one client address.
    static constexpr std::size_t kClientLimit = 256;
    static constexpr std::size_t kClientsPerAddress = 32;
    // Messages, and their bytes, waiting for one client; past either the client is dropped.
    static constexpr std::size_t kQueueLimit = 256;
    static constexpr std::size_t kQueueBytesLimit = 1024 * 1024;
    // The kernel's send buffer for each client, fixed (Linux holds twice this):
    // left to itself it grows to megabytes for a client that never reads, out
    // of reach of the caps above.
    static constexpr int kSendBufferBytes = 64 * 1024;
    static constexpr std::size_t kIncomingLimit = 4096;  // a client has nothing to say; pings aside

    EventStream(MatrixService& service, AccessPolicy policy);
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // Loop thread: takes over a connection whose request asked for the upgrade.
    void Accept(boost::asio::ip::tcp::socket socket, boost::beast::http::request<boost::beast::http::string_body> request,
                AccessRequest access);
    // Closes every client and takes no more.
    void Stop();
    std::size_t ClientCount() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    MatrixService& service_;
    std::uint64_t listener_ = 0;
};
