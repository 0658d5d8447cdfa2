/*
 * Sends one request on a connection of its own and waits for one answer. Request builds the
 * message with Beast and fills in headers, Raw writes its bytes untouched; both open the
 * connection with Connect and read through Receive. A failed connect or read is not thrown but
 * comes back as a reply with status 0. Answers to Request are also recorded, those to Raw are not.
 */
#include "HttpTestClient.h"

#include "MessageRecord.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

HttpReply Receive(beast::tcp_stream& stream)
{
    HttpReply reply;
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    beast::error_code error;
    stream.expires_after(std::chrono::seconds(10));
    http::read(stream, buffer, response, error);
    if (error)
        return reply;
    reply.status = static_cast<int>(response.result_int());
    reply.body = response.body();
    for (const auto& field : response) {
        std::string name(field.name_string());
        // Lower case lets tests look a name up in one spelling; the unsigned char keeps tolower
        // off negative values.
        std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // A header sent twice keeps its last value.
        reply.headers[name] = std::string(field.value());
    }
    return reply;
}

bool Connect(beast::tcp_stream& stream, const std::string& address, unsigned short port)
{
    beast::error_code error;
    stream.connect(tcp::endpoint(net::ip::make_address(address), port), error);
    return !error;
}

// With HUB_RECORD_DIR set, every answer is recorded, which the API's
// document is checked against.
void Record(const std::string& method, const std::string& target, const HttpReply& reply)
{
    if (reply.status == 0)
        return;
    const auto type = reply.headers.find("content-type");
    MessageRecord::Append("api-answers.jsonl", {{"method", method},
                                             {"target", target},
                                             {"status", reply.status},
                                             {"contentType", type == reply.headers.end() ? "" : type->second},
                                             {"body", reply.body}});
}

}  // namespace

HttpTestClient::HttpTestClient(unsigned short port, std::string address) : port_(port), address_(std::move(address)) {}

HttpReply HttpTestClient::Request(const std::string& method, const std::string& target, const std::string& body,
                                  const Headers& headers) const
{
    net::io_context loop;
    beast::tcp_stream stream(loop);
    if (!Connect(stream, address_, port_))
        return {};
    beast::error_code error;
    http::request<http::string_body> request(http::string_to_verb(method), target, 11);
    // string_to_verb gives unknown for a made-up method such as "OS", so the text itself is set to
    // reach the wire.
    request.method_string(method);
    // Names are compared without regard to case. A header given with no value counts as given, so
    // {"Content-Type", nullopt} stops the default without sending one.
    const auto given = [&](std::string_view name) {
        return std::ranges::any_of(headers, [&](const auto& header) {
            return std::ranges::equal(header.first, name, [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            });
        });
    };
    // An IPv6 address needs brackets before the port: "::1" becomes "[::1]".
    const std::string host = address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_;
    if (!given("Host"))
        request.set(http::field::host, host + ":" + std::to_string(port_));
    if (!given("Content-Type") && (!body.empty() || method == "POST" || method == "PUT"))
        request.set(http::field::content_type, "application/json");
    // insert keeps repeated names as separate lines, where set would keep only the last.
    for (const auto& [name, value] : headers)
        if (value)
            request.insert(name, *value);
    request.body() = body;
    // Comes after the body, whose size gives the Content-Length.
    request.prepare_payload();
    http::write(stream, request, error);
    if (error)
        return {};
    HttpReply reply = Receive(stream);
    Record(method, target, reply);
    return reply;
}

HttpReply HttpTestClient::Raw(const std::string& bytes) const
{
    net::io_context loop;
    beast::tcp_stream stream(loop);
    if (!Connect(stream, address_, port_))
        return {};
    beast::error_code error;
    // An error here does not end the call: Receive still reads whatever answer the hub gave.
    net::write(stream.socket(), net::buffer(bytes), error);
    return Receive(stream);
}
