/*
 * Serves HTTP/1 on one event loop: Accept takes connections, Admit holds them to the caps, and a
 * Session reads one request after another on each. A request's head is checked before its body is
 * read; the whole request then goes to the event stream, the page or the API, and the answer is
 * written before the next request is read. Sessions, acceptor and handlers share one State, so a
 * handler that runs late still finds it. A session's id is its key both in the session map and in
 * the connection limits, and Forget clears it from both.
 */
#include "HttpServer.h"

#include "ConnectionLimits.h"
#include "EventStream.h"
#include "HubApi.h"
#include "HubLog.h"
#include "WebPage.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <vector>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

class Session;

}  // namespace

struct HttpServer::State {
    // The braces fill Caps in the order of its fields: total, per address, loopback reserve.
    explicit State(net::io_context& loop, HubApi& api)
        : loop(loop),
          api(api),
          acceptor(loop),
          retry(loop),
          limits({kConnectionLimit, kConnectionsPerAddress, kLoopbackReserve})
    {
    }

    // The loop and the API are only referred to, so both must outlive this State, which pending
    // handlers may hold longer than the HttpServer does.
    net::io_context& loop;
    HubApi& api;
    tcp::acceptor acceptor;
    net::steady_timer retry;  // the pause before accepting again when out of descriptors
    // Zero while accepting works; anything else means the hub is in a run of failed tries, which
    // is also how the log tells the first failure and the recovery.
    std::chrono::milliseconds retryDelay{0};
    ConnectionLimits limits;
    std::map<std::uint64_t, std::shared_ptr<Session>> sessions;
    std::uint64_t nextId = 1;
    // Set by ServePage and ServeEvents, and not owned; while null, such requests fall through to
    // the API.
    const WebPage* page = nullptr;
    EventStream* events = nullptr;
    bool stopped = false;
};

namespace {

std::optional<std::string> Header(const http::request<http::string_body>& request, http::field field)
{
    const auto found = request.find(field);
    if (found == request.end())
        return std::nullopt;
    return std::string(found->value());
}

// An IPv4 client on an IPv6 socket shows as ::ffff:a.b.c.d; it is taken as its IPv4 address.
net::ip::address Plain(const net::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    return address;
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    // tolower is undefined for negative values, which a plain char above 127 may have, hence the
    // cast.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string ErrorBody(const std::string& message)
{
    // A fixed text with no quotes or backslashes in it needs no escaping.
    return "{\"error\":\"" + message + "\"}\n";
}

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::uint64_t id, std::shared_ptr<HttpServer::State> server)
        : stream_(std::move(socket)), id_(id), server_(std::move(server))
    {
    }

    void Start() { Read(); }
    // Called from outside the session, by Admit for an evicted one and by Stop. It leaves the
    // books alone; the pending handler wakes, sees closed_ and calls Forget, which does no harm if
    // the entries are already gone.
    void Close()
    {
        closed_ = true;
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

private:
    // The head first, in its own time; the body only once the head is in and sound.
    void Read()
    {
        // A parser reads one message only, so each request gets a new one. The buffer stays, as it
        // may already hold the start of the next request from a client that does not wait for
        // answers.
        parser_.emplace();
        parser_->header_limit(HttpServer::kHeaderLimit);
        parser_->body_limit(HttpServer::kBodyLimit);
        server_->limits.SetWaiting(id_, true);
        stream_.expires_after(std::chrono::seconds(HttpServer::kHeadSeconds));
        http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            self->OnHeader(error);
        });
    }

    void OnHeader(beast::error_code error)
    {
        // Tested before anything else: a read may have succeeded just before the session was
        // closed, and its request must not be served any more.
        if (closed_)
            return Forget();
        server_->limits.SetWaiting(id_, false);
        if (!error) {
            // Faults in the head are answered before the body is read, since with them the body's
            // end may not be known. The connection cannot be used again after that, so the answer
            // closes it.
            if (auto fault = HttpServer::HeadFault(parser_->get())) {
                HubLog::Line("http: refused a request from " + Peer() + ": " + std::to_string(fault->status));
                return Write(std::move(*fault), false, parser_->get().version(), true);
            }
            // Access is checked on the head: a client without it is answered
            // at once, never waited for while it sends a body.
            if (AnnouncesBody()) {
                beast::error_code ignored;
                const ApiRequest head =
                    HttpServer::ApiRequestFor(parser_->get(), stream_.socket().local_endpoint(ignored), Peer());
                if (auto refused = server_->api.AccessRefused(head))
                    return Write(std::move(*refused), false, parser_->get().version(), true);
            }
            // A body that comes slowly holds a connection like a slow head:
            // at a cap, it may give way to a new connection too.
            server_->limits.SetWaiting(id_, true);
            stream_.expires_after(std::chrono::seconds(HttpServer::kBodySeconds));
            // Without a body the parser is already done, and this read completes without waiting
            // for the client, so requests with and without a body both go on in OnRead.
            return http::async_read(stream_, buffer_, *parser_,
                                    [self = shared_from_this()](beast::error_code error, std::size_t) { self->OnRead(error); });
        }
        OnRead(error);
    }

    void OnRead(beast::error_code error)
    {
        if (closed_)
            return Forget();
        // From here until the answer is written the connection does not count as waiting, so a new
        // one cannot push it out while its request is being served.
        server_->limits.SetWaiting(id_, false);
        // The client left, fell silent too long or was cut off: there is no one to answer, so the
        // connection just closes. This is also how an idle keep-alive connection ends.
        if (error == http::error::end_of_stream || error == beast::error::timeout || error == net::error::operation_aborted
            || error == net::error::connection_reset || error == net::error::eof) {
            return Finish();
        }
        if (error) {
            // The request was refused before it was read whole: answer and close.
            int status = 400;
            std::string message = "the request is not valid HTTP";
            if (error == http::error::body_limit) {
                status = 413;
                message = "the body is larger than " + std::to_string(HttpServer::kBodyLimit) + " bytes";
            } else if (error == http::error::header_limit) {
                status = 431;
                message = "the headers are larger than " + std::to_string(HttpServer::kHeaderLimit) + " bytes";
            }
            HubLog::Line("http: refused a request from " + Peer() + ": " + std::to_string(status));
            ApiResponse response{status, ErrorBody(message), {}};
            // The version is given as 11, HTTP/1.1, because a request that failed to parse may not
            // have yielded one.
            return Write(std::move(response), false, 11, true);
        }
        const http::request<http::string_body>& request = parser_->get();
        beast::error_code ignored;
        const ApiRequest api = HttpServer::ApiRequestFor(request, stream_.socket().local_endpoint(ignored), Peer());
        const bool keepAlive = request.keep_alive();
        const unsigned version = request.version();
        // "/api/events?x=1" gives "/api/events"; without a question mark find returns npos and the
        // whole target is kept. The view points into api.target, so it is good only while api
        // lives.
        const std::string_view path = std::string_view(api.target).substr(0, api.target.find('?'));
        if (server_->events && path == EventStream::kPath && beast::websocket::is_upgrade(request)) {
            // The connection is the event stream's from here on, and counts there.
            server_->events->Accept(stream_.release_socket(), parser_->release(), api.access);
            // Frees this session's place under the caps; nothing is pending on it any more, so it
            // ends once this handler returns.
            Forget();
            return;
        }
        if (server_->page && WebPage::IsPageTarget(api.target)) {
            ApiResponse response = server_->page->Serve(api);
            HubLog::Line("http: " + api.method + " " + std::string(path).substr(0, 120) + " from " + api.peer + ": "
                         + std::to_string(response.status));
            return Write(std::move(response), keepAlive, version);
        }
        // The API may answer on the link's thread; the answer comes back to this loop.
        // Whatever it throws is answered with 500, once, and the hub goes on.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        // The answer may come during the call or long after it, so the callback holds the session
        // itself. The flag is shared with the catch below, and whoever sets it first gives the
        // only answer.
        try {
            server_->api.Handle(api, [self = shared_from_this(), keepAlive, version, answered](ApiResponse response) {
                // exchange sets the flag and returns its old value in one step, so two threads
                // cannot both find it false.
                if (answered->exchange(true))
                    return;
                // The stream may be used on the loop's thread only. Posting also means that an
                // answer given during Handle is written after OnRead has returned.
                net::post(self->stream_.get_executor(), [self, keepAlive, version, response = std::move(response)]() mutable {
                    self->Write(std::move(response), keepAlive, version);
                });
            });
        } catch (const std::exception& e) {
            HubLog::Line("http: " + api.method + " " + std::string(path).substr(0, 120) + " from " + api.peer
                         + " failed: " + e.what());
            // If an answer was given before the throw, it stands and nothing more is written; a
            // second response would be taken for the answer to the next request.
            if (!answered->exchange(true))
                Write({500, ErrorBody("the hub failed to handle the request"), {}}, false, version);
        }
    }

    // True for a chunked body or a length above zero. "Content-Length: 0" is no body, so such a
    // request has its access checked with the whole request instead.
    bool AnnouncesBody() const
    {
        const auto length = parser_->content_length();
        return parser_->chunked() || (length && *length > 0);
    }

    // drain: the client may still be sending what was refused; it is read and
    // dropped for a moment after the answer, so the close does not reset the
    // connection before the client has read the answer.
    void Write(ApiResponse response, bool keepAlive, unsigned version, bool drain = false)
    {
        auto message = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(response.status),
                                                                           version);
        message->set(http::field::server, "hdmi-matrix-hub");
        message->set(http::field::content_type, "application/json");
        message->set(http::field::cache_control, "no-store");
        message->set("X-Content-Type-Options", "nosniff");
        // set replaces a field of the same name, so a response can override the defaults above,
        // such as the JSON content type. A name given twice keeps its last value.
        for (const auto& [name, value] : response.headers)
            message->set(name, value);
        message->body() = std::move(response.body);
        // A draining connection closes after its answer, because what the client still sends is
        // the rest of a refused request and not a new one. A stopped server closes too.
        message->keep_alive(keepAlive && !server_->stopped && !drain);
        message->prepare_payload();
        stream_.expires_after(std::chrono::seconds(HttpServer::kBodySeconds));
        // The write only refers to the message, so the handler's copy keeps it alive until all is
        // sent.
        http::async_write(stream_, *message,
                          [self = shared_from_this(), message, drain](beast::error_code error, std::size_t) {
                              if (!error && drain)
                                  return self->Drain();
                              if (error || !message->keep_alive())
                                  return self->Finish();
                              // The next request is read only now, so a client that sends several
                              // at once gets its answers in order.
                              self->Read();
                          });
    }

    void Drain()
    {
        beast::error_code ignored;
        // Closes the sending side only: the client sees the end of the answer, while the hub can
        // still read.
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        server_->limits.SetWaiting(id_, true);  // nothing more comes of it: it may give way
        // Set once for the whole drain and not renewed in DrainMore, so a client that goes on
        // sending is cut off after two seconds all the same.
        stream_.expires_after(std::chrono::seconds(2));
        DrainMore();
    }

    void DrainMore()
    {
        // What is read is overwritten by the next read. The loop ends with an error: the client's
        // close, the deadline or a Close from outside.
        stream_.async_read_some(net::buffer(scratch_), [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error)
                return self->Finish();
            self->DrainMore();
        });
    }

    void Finish()
    {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.close();
        Forget();
    }

    // May run more than once for a session: both removals pass over an unknown id. The caller's
    // handler still holds the session, so erasing it from the map does not destroy it in the
    // middle of a call.
    void Forget()
    {
        server_->limits.Remove(id_);
        server_->sessions.erase(id_);
    }

    // The client's address for the log, or "?" once the socket has lost its other end.
    std::string Peer()
    {
        beast::error_code error;
        const tcp::endpoint remote = stream_.socket().remote_endpoint(error);
        return error ? std::string("?") : Plain(remote.address()).to_string();
    }

    beast::tcp_stream stream_;
    std::uint64_t id_;
    bool closed_ = false;  // closed from outside: to give way, or as the server stops
    beast::flat_buffer buffer_;
    std::array<char, 4096> scratch_{};
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<HttpServer::State> server_;
};

void Accept(const std::shared_ptr<HttpServer::State>& state);

// A connection within the caps, perhaps in place of one that waited longest; else it is closed.
void Admit(const std::shared_ptr<HttpServer::State>& state, tcp::socket socket)
{
    beast::error_code error;
    const tcp::endpoint remote = socket.remote_endpoint(error);
    // The socket is closed as it goes out of scope, and no place under the caps has been taken
    // yet.
    if (error)
        return;  // gone already
    const net::ip::address address = Plain(remote.address());
    // Ids count up and are not used again, so a late Forget from an evicted session cannot hit a
    // newer one.
    const std::uint64_t id = state->nextId++;
    const ConnectionLimits::Admission admission = state->limits.Admit(id, address.to_string(), address.is_loopback());
    if (admission.evicted) {
        const auto found = state->sessions.find(*admission.evicted);
        if (found != state->sessions.end()) {
            const std::shared_ptr<Session> evicted = found->second;
            // The limits dropped this connection in Admit already. The local pointer keeps the
            // session alive while it is taken from the map and closed.
            state->sessions.erase(found);
            evicted->Close();
        }
    }
    if (!admission.admitted) {
        beast::error_code ignored;
        socket.close(ignored);  // every connection at the cap is busy: the client may come back
        return;
    }
    auto session = std::make_shared<Session>(std::move(socket), id, state);
    // In the map before it starts, so that Stop and a later eviction can find it.
    state->sessions.emplace(id, session);
    session->Start();
}

// Out of descriptors (or memory), accept fails at once for as long as it
// lasts: the hub waits a moment before the next try, doubling up to a
// second, and says so once rather than spin.
void AcceptLater(const std::shared_ptr<HttpServer::State>& state, const beast::error_code& error)
{
    if (state->retryDelay.count() == 0)
        HubLog::Line("http: cannot accept connections (" + error.message() + "); trying again until it can");
    // Successive failures wait 50, 100, 200, 400, 800 and then 1000 ms: doubling zero stays zero,
    // which clamp lifts to 50, and 1600 is cut to 1000.
    state->retryDelay = std::clamp(state->retryDelay * 2, std::chrono::milliseconds(50), std::chrono::milliseconds(1000));
    state->retry.expires_after(state->retryDelay);
    state->retry.async_wait([state](beast::error_code error) {
        // Stop cancels the timer, which brings an error here; the flag covers a wait that had
        // already run out when Stop was called.
        if (!error && !state->stopped)
            Accept(state);
    });
}

void Accept(const std::shared_ptr<HttpServer::State>& state)
{
    // One thread runs the loop, so the sessions need no strand of their own.
    state->acceptor.async_accept([state](beast::error_code error, tcp::socket socket) {
        // Returning without a new Accept is what ends the chain of accepts, and with it this
        // handler's hold on the State.
        if (state->stopped || error == net::error::operation_aborted)
            return;
        if (error == net::error::no_descriptors || error == net::error::no_buffer_space || error == net::error::no_memory
            || error == boost::system::errc::too_many_files_open_in_system)
            return AcceptLater(state, error);
        if (!error) {
            if (state->retryDelay.count() != 0)
                HubLog::Line("http: accepting connections again");
            state->retryDelay = std::chrono::milliseconds(0);
            Admit(state, std::move(socket));
        }
        // Exactly one accept is pending at a time. Other errors, such as a client that left before
        // it was accepted, concern one connection only and lead straight to the next.
        Accept(state);
    });
}

}  // namespace

HttpServer::HttpServer(net::io_context& loop, HubApi& api) : state_(std::make_shared<State>(loop, api)) {}

HttpServer::~HttpServer()
{
    Stop();
}

// Opens, binds and listens, then starts the accept chain; connections are served once the loop
// runs. It returns false with the reason in error, which is left untouched on success.
bool HttpServer::Listen(const std::string& address, unsigned short port, std::string& error)
{
    beast::error_code failure;
    const net::ip::address ip = net::ip::make_address(address, failure);
    if (failure) {
        error = "not an IP address: " + address;
        return false;
    }
    const tcp::endpoint endpoint(ip, port);
    auto& acceptor = state_->acceptor;
    acceptor.open(endpoint.protocol(), failure);
    // Each step runs only if those before it went well, so failure still holds the first error
    // when the message is made. Without reuse_address, a restarted hub could find its port held by
    // connections of the last run.
    if (!failure)
        acceptor.set_option(net::socket_base::reuse_address(true), failure);
    if (!failure)
        acceptor.bind(endpoint, failure);
    if (!failure)
        acceptor.listen(net::socket_base::max_listen_connections, failure);
    if (failure) {
        error = "cannot listen on " + address + ":" + std::to_string(port) + " (" + failure.message() + ")";
        beast::error_code ignored;
        // Closed again so that another Listen can open it; an acceptor that is already open
        // refuses.
        acceptor.close(ignored);
        return false;
    }
    Accept(state_);
    return true;
}

// The port actually bound, which matters after listening on port 0, where the system picks one; 0
// when the acceptor is not open.
unsigned short HttpServer::Port() const
{
    beast::error_code error;
    const tcp::endpoint local = state_->acceptor.local_endpoint(error);
    return error ? 0 : local.port();
}

void HttpServer::ServePage(const WebPage& page)
{
    // Only the address is kept: the page must live as long as requests may come in.
    state_->page = &page;
}

void HttpServer::ServeEvents(EventStream& events)
{
    // Kept as a pointer, so the stream must stay alive until this server has stopped.
    state_->events = &events;
}

void HttpServer::Stop()
{
    if (state_->stopped)
        return;
    // Set first, since the accept and retry handlers look at it when they run, and answers still
    // being made then go out without keep-alive.
    state_->stopped = true;
    beast::error_code ignored;
    state_->acceptor.close(ignored);
    state_->retry.cancel();
    const auto sessions = state_->sessions;
    for (const auto& [id, session] : sessions)
        session->Close();
    // Pending handlers still hold their sessions; each of those ends when its last handler has
    // run.
    state_->sessions.clear();
}

// Looks for faults that leave unclear whom a request is for or where its body ends, and returns
// the answer to give, or nothing when the head is sound. It needs the head only, so OnHeader can
// call it before any body is read.
std::optional<ApiResponse> HttpServer::HeadFault(const Request& request)
{
    if (request.count(http::field::host) > 1)
        return ApiResponse{400, ErrorBody("the request has more than one Host header"), {}};
    // Only "chunked" alone is read. With chunked not last the body's end is
    // unknown (400); another coding is not decoded here (501).
    std::vector<std::string> codings;
    const auto [first, last] = request.equal_range(http::field::transfer_encoding);
    for (auto field = first; field != last; ++field) {
        std::string_view rest(field->value().data(), field->value().size());
        // Runs at least once per field, so an empty field yields one empty coding and is refused
        // below, not taken as absent.
        while (true) {
            const std::size_t comma = rest.find(',');
            std::string_view item = rest.substr(0, comma);
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
                item.remove_prefix(1);
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
                item.remove_suffix(1);
            codings.push_back(Lower(item));
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    if (codings.empty())
        return std::nullopt;
    // The last coding is tested first: "chunked, gzip" gives 400, "gzip, chunked" passes here and
    // gives 501 below, and "chunked" alone is taken in any case of letters.
    if (codings.back() != "chunked")
        return ApiResponse{400, ErrorBody("the Transfer-Encoding must end in chunked"), {}};
    if (codings.size() > 1)
        return ApiResponse{501, ErrorBody("no transfer coding but chunked is taken"), {}};
    return std::nullopt;
}

// Copies all it needs, so the result stays good after the parser is released or replaced. OnHeader
// calls it with the head alone, when the body is still empty, and OnRead with the whole request.
ApiRequest HttpServer::ApiRequestFor(const Request& request, const tcp::endpoint& local, const std::string& peer)
{
    ApiRequest api;
    api.method = std::string(request.method_string());
    api.target = std::string(request.target());
    api.contentType = Header(request, http::field::content_type);
    api.body = request.body();
    api.peer = peer;
    api.access.localAddress = Plain(local.address()).to_string();
    api.access.localPort = local.port();
    api.access.loopback = Plain(local.address()).is_loopback();
    api.access.host = Header(request, http::field::host);
    api.access.origin = Header(request, http::field::origin);
    api.access.authorization = Header(request, http::field::authorization);
    return api;
}
