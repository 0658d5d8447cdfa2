#include "EventStreamTestClient.h"

#include "MessageRecord.h"

#include "HttpTestClient.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Receive unpacks the members by position, so their order matters there. The loop stays first
// because the stream is built on it and has to be destroyed before it.
struct EventStreamTestClient::Socket {
    net::io_context loop;
    websocket::stream<beast::tcp_stream> ws{loop};
    beast::flat_buffer buffer;
};

EventStreamTestClient::EventStreamTestClient(unsigned short port, std::vector<std::string> protocols, Headers headers,
                                             std::string target, int receiveBuffer)
    : socket_(std::make_unique<Socket>())
{
    auto& ws = socket_->ws;
    beast::error_code error;
    // The size is set before connecting, since TCP settles its window scale in the handshake; the
    // option needs an open socket, hence the explicit open.
    if (receiveBuffer > 0) {
        beast::get_lowest_layer(ws).socket().open(tcp::v4(), error);
        beast::get_lowest_layer(ws).socket().set_option(net::socket_base::receive_buffer_size(receiveBuffer), error);
    }
    beast::get_lowest_layer(ws).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), error);
    if (error)
        return;
    std::string offered;
    for (const std::string& protocol : protocols)
        offered += (offered.empty() ? "" : ", ") + protocol;
    ws.set_option(websocket::stream_base::decorator([offered, headers](websocket::request_type& request) {
        if (!offered.empty())
            request.set(http::field::sec_websocket_protocol, offered);
        for (const auto& [name, value] : headers)
            request.set(name, value);
    }));
    std::string host = "127.0.0.1:" + std::to_string(port);
    for (const auto& [name, value] : headers)
        if (beast::iequals(name, "Host"))
            host = value;
    websocket::response_type response;
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(10));
    ws.handshake(response, host, target, error);
    beast::get_lowest_layer(ws).expires_never();
    if (!error) {
        status_ = static_cast<int>(response.result_int());
        protocol_ = std::string(response[http::field::sec_websocket_protocol]);
        return;
    }
    // gaveUp_ stays false, so Closed answers true for a refused upgrade without reading.
    closed_ = true;
    // Beast keeps no refused answer here: the same upgrade again as plain HTTP reads it.
    HttpTestClient::Headers again = {{"Connection", "Upgrade"},
                                     {"Upgrade", "websocket"},
                                     {"Sec-WebSocket-Version", "13"},
                                     {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    if (!offered.empty())
        again.emplace_back("Sec-WebSocket-Protocol", offered);
    for (const auto& [name, value] : headers)
        again.emplace_back(name, value);
    const HttpReply reply = HttpTestClient(port).Request("GET", target, "", again);
    status_ = reply.status;
    body_ = reply.body;
}

EventStreamTestClient::~EventStreamTestClient() = default;

std::optional<nlohmann::json> EventStreamTestClient::Next(std::chrono::milliseconds timeout)
{
    if (!Receive(timeout))
        return std::nullopt;
    // A message that is not JSON comes back as a discarded value, not as nullopt, since the parse
    // is told not to throw.
    return nlohmann::json::parse(beast::buffers_to_string(socket_->buffer.data()), nullptr, false);
}

bool EventStreamTestClient::Receive(std::chrono::milliseconds timeout)
{
    auto& [loop, ws, buffer] = *socket_;
    if (closed_)
        return false;
    bool done = false;
    beast::error_code error;
    buffer.clear();
    ws.async_read(buffer, [&](beast::error_code e, std::size_t) {
        done = true;
        error = e;
    });
    // run_for leaves the loop stopped when it runs out of work; without the restart the next read
    // would never be run.
    loop.restart();
    loop.run_for(timeout);
    if (!done) {
        // Nothing in time: the stream is given up, as a cancelled read leaves it.
        beast::get_lowest_layer(ws).cancel();
        // The handler refers to done and error in this stack frame, so the cancelled read is run
        // to its end before returning.
        loop.restart();
        loop.run();
        closed_ = true;
        gaveUp_ = true;
        return false;
    }
    if (error) {
        closed_ = true;
        return false;
    }
    // With HUB_RECORD_DIR set, every message is recorded for the check
    // against the AsyncAPI document.
    MessageRecord::Append("api-events.jsonl", {{"message", beast::buffers_to_string(buffer.data())}});
    return true;
}

bool EventStreamTestClient::Closed(std::chrono::milliseconds timeout)
{
    while (Receive(timeout)) {
    }
    return closed_ && !gaveUp_;
}
