#pragma once
// The HTTP side of the hub, on Boost.Beast over the hub's one Asio event loop:
// it accepts connections, reads each request with its header and body capped,
// hands it to the API and writes the answer back. The API may answer from the
// link's thread; the answer is carried back to the loop before it is written.
//
// Slow and idle clients cannot hold the hub: a request's whole head must come
// within kHeadSeconds of the connection or of the previous answer (which is
// also how long an idle keep-alive connection stays), its body within
// kBodySeconds more; connections are capped in all, per client address, with
// a reserve for loopback clients, and one waiting for its head or still
// sending its body gives way to a new one at a cap (ConnectionLimits). Access
// (Host, Origin, the token) is checked once the head is in, before any body is
// read. A connection that becomes the event stream's leaves these counts for
// the stream's own.

#include "HubApi.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <memory>
#include <optional>
#include <string>

class EventStream;
class WebPage;

class HttpServer {
public:
    static constexpr std::size_t kHeaderLimit = 8 * 1024;
    static constexpr std::size_t kBodyLimit = 64 * 1024;
    static constexpr std::size_t kConnectionLimit = 128;
    static constexpr std::size_t kConnectionsPerAddress = 32;
    static constexpr std::size_t kLoopbackReserve = 16;
    static constexpr int kHeadSeconds = 5;
    static constexpr int kBodySeconds = 10;

    HttpServer(boost::asio::io_context& loop, HubApi& api);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds address:port (port 0: a free one) and starts accepting. False with the reason in error.
    bool Listen(const std::string& address, unsigned short port, std::string& error);
    unsigned short Port() const;
    // The page's files outside /api/, and the upgrade to the event stream;
    // neither is served unless given.
    void ServePage(const WebPage& page);
    void ServeEvents(EventStream& events);
    // Stops accepting and closes every connection.
    void Stop();

    using Request = boost::beast::http::request<boost::beast::http::string_body>;
    // Why a request is refused once its head is in, before its body is read
    // (a Transfer-Encoding other than plain chunked, two Host headers); nothing when it is sound.
    static std::optional<ApiResponse> HeadFault(const Request& request);
    // A request as the API takes it. local: where it came in; peer: the client's address.
    static ApiRequest ApiRequestFor(const Request& request, const boost::asio::ip::tcp::endpoint& local,
                                    const std::string& peer);

    // The listener and its connections, shared with the handlers in flight.
    struct State;

private:
    std::shared_ptr<State> state_;
};
