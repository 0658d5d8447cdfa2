/*
 * Makes one HTTP request to a hub and turns the outcome, good or bad, into an answer value instead
 * of throwing on network errors. A URL is first parsed into host and port, which then serve for
 * the name lookup, the Host header and the printed form. Each exchange opens its own connection on
 * its own event loop and blocks the caller: lookup, connect, write and read are asynchronous
 * operations run one at a time to completion, all against a single deadline. Nothing is kept
 * between exchanges but the URL and the optional token.
 */
#include "HubClient.h"

#include "PlainNumber.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// The cast matters: isalnum is undefined for negative values, which a plain char above 0x7F can
// have.
bool IsHostByte(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
}

// Runs the loop until the one operation started on it has finished.
void Finish(net::io_context& loop)
{
    loop.run();
    // A loop that has run out of work stays stopped; without the restart the next run would return
    // at once, its operation not done.
    loop.restart();
}

}  // namespace

std::string HubUrl::Text() const
{
    return "http://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<HubUrl> HubClient::ParseUrl(std::string_view text)
{
    constexpr std::string_view kScheme = "http://";
    if (!text.starts_with(kScheme))
        return std::nullopt;
    text.remove_prefix(kScheme.size());
    if (text.ends_with('/'))
        text.remove_suffix(1);
    HubUrl url;
    std::string_view rest;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        const std::string_view inner = text.substr(1, close - 1);
        if (inner.empty() || !std::ranges::all_of(inner, [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
            }))
            return std::nullopt;
        url.host = inner;
        rest = text.substr(close + 1);
    } else {
        const std::size_t colon = text.find(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        const std::string_view host = text.substr(0, colon);
        if (host.empty() || host.size() > 253 || !std::ranges::all_of(host, IsHostByte))
            return std::nullopt;
        url.host = host;
        // Keeps the colon, so that both branches leave the port part in the same form for the
        // check below.
        rest = text.substr(colon);
    }
    if (!rest.starts_with(':'))
        return std::nullopt;
    // The range makes the narrowing to 16 bits below lossless.
    const auto port = PlainNumber::Parse(rest.substr(1), 1, 65535);
    if (!port)
        return std::nullopt;
    url.port = static_cast<std::uint16_t>(*port);
    return url;
}

std::string HubClient::Shown(std::string_view text)
{
    constexpr std::size_t kLimit = 120;
    std::string shown(text.substr(0, kLimit));
    if (const std::size_t at = shown.rfind('@'); at != std::string::npos) {
        const std::size_t start = shown.find("//");
        const std::size_t from = start == std::string::npos ? 0 : start + 2;
        if (at >= from)
            shown.replace(from, at - from, "...");
    }
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    // Tests the length of the input, as the replacement above may have changed that of the shown
    // text.
    return text.size() > kLimit ? shown + "..." : shown;
}

bool HubClient::IsValidToken(std::string_view token)
{
    // Only visible ASCII passes. A space, CR or LF would break up the Authorization line that
    // Exchange builds.
    return !token.empty() && token.size() <= 1024
        && std::ranges::all_of(token, [](char c) { return c > 0x20 && c < 0x7F; });
}

HubClient::HubClient(HubUrl url, std::optional<std::string> token) : url_(std::move(url)), token_(std::move(token)) {}

HubAnswer HubClient::Exchange(std::string_view method, const std::string& target, const std::string& body,
                              std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    HubAnswer answer;
    net::io_context loop;

    // The name is looked up under the same deadline: the resolver is cancelled when it passes.
    tcp::resolver resolver(loop);
    net::steady_timer timer(loop, deadline);
    beast::error_code error;
    tcp::resolver::results_type addresses;
    bool late = false;
    // Timer and lookup cancel each other, so the loop runs dry as soon as either is done. A
    // cancelled timer reports an error and leaves late unset.
    timer.async_wait([&](const beast::error_code& waited) {
        if (!waited) {
            late = true;
            resolver.cancel();
        }
    });
    resolver.async_resolve(url_.host, std::to_string(url_.port), tcp::resolver::numeric_service,
                           [&](const beast::error_code& resolved, tcp::resolver::results_type found) {
                               error = resolved;
                               addresses = std::move(found);
                               timer.cancel();
                           });
    Finish(loop);
    // Tested before the error, because a lookup cancelled by the timer also ends with one and
    // would be taken for a failed name.
    if (late) {
        answer.kind = HubAnswer::Kind::TimedOut;
        return answer;
    }
    if (error) {
        answer.reason = error.message();
        return answer;
    }

    beast::tcp_stream stream(loop);
    // A fixed point in time, not a span per step: connect, write and read share what the lookup
    // left over.
    stream.expires_at(deadline);
    stream.async_connect(addresses, [&](const beast::error_code& connected, const tcp::endpoint&) { error = connected; });
    Finish(loop);
    if (error) {
        answer.kind = error == beast::error::timeout ? HubAnswer::Kind::TimedOut : HubAnswer::Kind::Unreachable;
        answer.reason = error.message();
        return answer;
    }

    const beast::string_view verb(method.data(), method.size());
    http::request<http::string_body> request(http::string_to_verb(verb), target, 11);
    // The printed URL less its scheme, so the header keeps the port and any IPv6 brackets.
    request.set(http::field::host, url_.Text().substr(std::string_view("http://").size()));
    request.set(http::field::user_agent, "hdmi-matrix");
    if (token_)
        request.set(http::field::authorization, "Bearer " + *token_);
    // A POST without a body still gets its content type, and prepare_payload then states a length
    // of zero.
    if (!body.empty() || method == "POST") {
        request.set(http::field::content_type, "application/json");
        request.body() = body;
    }
    request.prepare_payload();
    http::async_write(stream, request, [&](const beast::error_code& written, std::size_t) { error = written; });
    Finish(loop);

    // The hub may answer and close before the whole request is read (a refusal
    // at the door), so its answer is read even after a failed write.
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxAnswer);
    // Overwrites the error of the write, so from here only the read decides the outcome. A body
    // over kMaxAnswer fails it and counts as Lost.
    http::async_read(stream, buffer, parser, [&](const beast::error_code& read, std::size_t) { error = read; });
    Finish(loop);
    if (error) {
        answer.kind = error == beast::error::timeout ? HubAnswer::Kind::TimedOut : HubAnswer::Kind::Lost;
        answer.reason = error.message();
        return answer;
    }
    // Any complete response counts as answered, error statuses included; the caller has to look at
    // the status.
    answer.kind = HubAnswer::Kind::Answered;
    answer.status = static_cast<int>(parser.get().result_int());
    answer.body = std::move(parser.get().body());
    beast::error_code ignored;
    // The answer is already complete, so a failure to shut down changes nothing.
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    return answer;
}
