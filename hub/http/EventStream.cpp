/*
 * Pushes the hub's state to WebSocket clients as it changes. Accept checks an upgrade request and
 * either refuses it with a plain HTTP answer or hands the socket to a Client, which sends the
 * whole state once the handshake is done. After that a listener on the service's events reads the
 * state afresh on each change and has every client compare it with what it was last sent. Clients,
 * listener and pending handlers share one State, whose stopped flag and client set decide who
 * still counts.
 */
#include "EventStream.h"

#include "HubLog.h"
#include "MatrixService.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <set>

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using json = nlohmann::ordered_json;

namespace {

struct Part {
    std::string_view type;
    std::array<std::string_view, 2> fields;  // of the state object; an empty one is none
};

// In the order they go out: the link last.
constexpr Part kParts[] = {
    {"name", {"name", ""}},       {"routing", {"routing", ""}}, {"edid", {"edid", ""}},
    {"network", {"network", ""}}, {"labels", {"labels", ""}},   {"presets", {"presets", ""}},
    {"locks", {"locks", ""}},     {"power", {"power", ""}},     {"link", {"link", "lastError"}},
};
constexpr std::size_t kPartCount = std::size(kParts);

using Message = std::shared_ptr<const std::string>;

// The state now, as each part's message and the text that tells whether it changed.
struct Parts {
    std::string whole;
    std::array<std::string, kPartCount> keys;
    // Shared, so that one text can wait in many clients' queues without being copied for each.
    std::array<Message, kPartCount> messages;
};

// Builds each part's message from the whole document and uses its text as the key, so a part
// counts as changed exactly when its message would read differently. The link part has two fields,
// so a new lastError alone sends it again.
Parts ReadParts(const HubState& now)
{
    const json& state = now.Document();
    Parts parts;
    for (std::size_t i = 0; i < kPartCount; ++i) {
        json message = {{"type", kParts[i].type}};
        // The document is const, so at() is used: it throws on a missing field, where operator[]
        // would be undefined.
        for (std::string_view field : kParts[i].fields)
            if (!field.empty())
                message[std::string(field)] = state.at(std::string(field));
        parts.messages[i] = std::make_shared<const std::string>(HubState::Dump(message));
        parts.keys[i] = *parts.messages[i];
    }
    json whole = {{"type", "state"}};
    whole.update(state);
    parts.whole = HubState::Dump(whole);
    return parts;
}

// The address as the socket has it, or "?" when it can no longer be read; clients shown as "?"
// count as one address for the cap.
std::string Peer(const tcp::socket& socket)
{
    beast::error_code error;
    const tcp::endpoint remote = socket.remote_endpoint(error);
    return error ? std::string("?") : remote.address().to_string();
}

class Client;

}  // namespace

struct EventStream::State {
    State(MatrixService& service, AccessPolicy policy) : service(service), policy(std::move(policy)) {}

    MatrixService& service;
    AccessPolicy policy;
    // Owns the clients, while each client holds this State in turn. Drop or Stop breaks that
    // circle by taking the client out of the set.
    std::set<std::shared_ptr<Client>> clients;
    bool stopped = false;
};

namespace {

class Client : public std::enable_shared_from_this<Client> {
public:
    Client(tcp::socket socket, std::shared_ptr<EventStream::State> server)
        : peer_(Peer(socket)), ws_(std::move(socket)), server_(std::move(server))
    {
        beast::error_code ignored;  // a socket that refuses it keeps the kernel's default
        beast::get_lowest_layer(ws_).socket().set_option(
            net::socket_base::send_buffer_size(EventStream::kSendBufferBytes), ignored);
    }

    void Start(http::request<http::string_body> request)
    {
        // The suggested server timeouts bound the handshake and ping an idle client, so one that
        // vanished without a close ends in a read error and is dropped.
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
            response.set(http::field::server, "hdmi-matrix-hub");
            // Only the fixed protocol is named in the answer; the bearer item is not echoed.
            // Accept has already made sure the client offered this one.
            response.set(http::field::sec_websocket_protocol, std::string(EventStream::kProtocol));
        }));
        ws_.read_message_max(EventStream::kIncomingLimit);
        ws_.text(true);
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) { self->OnAccept(error); });
    }

    // What changed since this client last heard, one message a part.
    void Tell(const Parts& parts)
    {
        // Before the handshake ends nothing may be sent, and nothing is lost by it: OnAccept reads
        // the state anew and sends it whole.
        if (!open_)
            return;
        for (std::size_t i = 0; i < kPartCount; ++i) {
            if (sent_[i] == parts.keys[i])
                continue;
            sent_[i] = parts.keys[i];
            Send(parts.messages[i]);
        }
    }

    const std::string& Address() const { return peer_; }

    // Ends the connection at once, without a WebSocket close handshake. Operations still pending
    // then complete with an error, and their handlers call Drop, which takes the client out of the
    // set.
    void Close()
    {
        open_ = false;
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close();
    }

private:
    void OnAccept(beast::error_code error)
    {
        // The server may have stopped while the handshake was under way, so the flag is looked at
        // again here.
        if (error || server_->stopped)
            return Drop();
        open_ = true;
        HubLog::Line("events: " + peer_ + " listens (" + std::to_string(server_->clients.size()) + " clients)");
        const Parts parts = ReadParts(*server_->service.State());
        // The whole state holds every part, so each is noted as sent; the next Tell then sends
        // only what has changed since.
        sent_ = parts.keys;
        Send(std::make_shared<const std::string>(parts.whole));
        Read();
    }

    void Read()
    {
        // Only to hear pings and the close; whatever else a client sends is dropped.
        ws_.async_read(incoming_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error)
                return self->Drop();
            self->incoming_.consume(self->incoming_.size());
            self->Read();
        });
    }

    // Queues a message and starts writing if nothing is being written. Both caps are tested before
    // the message goes in: with 1,048,000 bytes waiting, one of 1,000 would make 1,049,000, past
    // the 1,048,576 allowed, and the client is dropped.
    void Send(Message message)
    {
        if (queue_.size() >= EventStream::kQueueLimit
            || queuedBytes_ + message->size() > EventStream::kQueueBytesLimit) {
            HubLog::Line("events: " + peer_ + " reads too slowly; dropped");
            Close();
            return Drop();
        }
        queuedBytes_ += message->size();
        queue_.push_back(std::move(message));
        // A WebSocket stream takes one write at a time. A length of 1 means the queue was empty
        // and no write is running; otherwise the running one goes on to this message when it ends.
        if (queue_.size() == 1)
            Write();
    }

    void Write()
    {
        // The buffer points into the front message, so that message stays in the queue until its
        // write is done. It therefore still counts towards both caps while it is being sent.
        ws_.async_write(net::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error)
                return self->Drop();
            self->queuedBytes_ -= self->queue_.front()->size();
            self->queue_.pop_front();
            if (!self->queue_.empty())
                self->Write();
        });
    }

    void Drop()
    {
        if (open_)
            Close();
        // The read and the write can both fail and each come here; erase finds the client only the
        // first time, so its leaving is logged once.
        if (server_->clients.erase(shared_from_this()) > 0 && !server_->stopped)
            HubLog::Line("events: " + peer_ + " left (" + std::to_string(server_->clients.size()) + " clients)");
    }

    std::string peer_;
    websocket::stream<beast::tcp_stream> ws_;
    std::shared_ptr<EventStream::State> server_;
    beast::flat_buffer incoming_;
    std::deque<Message> queue_;
    std::size_t queuedBytes_ = 0;
    std::array<std::string, kPartCount> sent_;
    bool open_ = false;
};

// The offered subprotocols, and the token among them.
struct Offer {
    bool protocol = false;
    std::optional<std::string> token;
};

// Goes through every Sec-WebSocket-Protocol field and splits each at its commas. "hdmi-matrix,
// bearer.abc" gives protocol = true and the token "abc"; unknown items are passed over, and of
// several tokens the last one holds.
Offer ReadOffer(const http::request<http::string_body>& request)
{
    Offer offer;
    const auto [first, last] = request.equal_range(http::field::sec_websocket_protocol);
    for (auto field = first; field != last; ++field) {
        const auto value = field->value();
        std::string_view rest(value.data(), value.size());
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            std::string_view item = rest.substr(0, comma);
            // After the last item there is no comma, and removing all that is left ends the loop.
            rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
                item.remove_prefix(1);
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
                item.remove_suffix(1);
            if (item == EventStream::kProtocol)
                offer.protocol = true;
            else if (item.starts_with(EventStream::kTokenPrefix))
                offer.token = std::string(item.substr(EventStream::kTokenPrefix.size()));
        }
    }
    return offer;
}

// An upgrade refused: the answer as an API error, then the connection closes.
void Refuse(tcp::socket socket, unsigned version, int status, const std::string& message)
{
    // The stream and the response must outlive this call, as the write only refers to them; the
    // handler's copies keep both until it has run.
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    auto response = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), version);
    response->set(http::field::server, "hdmi-matrix-hub");
    response->set(http::field::content_type, "application/json");
    response->set(http::field::cache_control, "no-store");
    response->set("X-Content-Type-Options", "nosniff");
    response->body() = json({{"error", message}}).dump() + "\n";
    response->keep_alive(false);
    response->prepare_payload();
    stream->expires_after(std::chrono::seconds(5));
    http::async_write(*stream, *response, [stream, response](beast::error_code, std::size_t) {
        beast::error_code ignored;
        stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream->close();
    });
}

}  // namespace

EventStream::EventStream(MatrixService& service, AccessPolicy policy)
    : state_(std::make_shared<State>(service, std::move(policy))), service_(service)
{
    // The listener holds the State and not this object, and reads the service through it.
    listener_ = service_.Events().Listen([state = state_](HubEvents::Change) {
        if (state->clients.empty() || state->stopped)
            return;
        const Parts parts = ReadParts(*state->service.State());
        // A client dropped while it hears leaves the set: walk a copy.
        const auto clients = state->clients;
        for (const auto& client : clients)
            client->Tell(parts);
    });
}

EventStream::~EventStream()
{
    // The listener goes first, so that no further change is handed to clients that are being
    // closed.
    service_.Events().Forget(listener_);
    Stop();
}

void EventStream::Accept(tcp::socket socket, http::request<http::string_body> request, AccessRequest access)
{
    // Read now, because the socket is moved away before the last use of the address.
    const std::string peer = Peer(socket);
    const unsigned version = request.version();
    if (state_->stopped)
        return;
    const Offer offer = ReadOffer(request);
    // A token among the subprotocols takes the place of any Authorization header, and from here on
    // the policy checks it like that of a plain API request.
    if (offer.token)
        access.authorization = "Bearer " + *offer.token;
    std::optional<AccessRefusal> refusal = state_->policy.Check(access);
    if (!refusal && !offer.protocol)
        refusal = AccessRefusal{400, "the event stream needs the subprotocol " + std::string(kProtocol)};
    if (!refusal && state_->clients.size() >= kClientLimit)
        refusal = AccessRefusal{503, "too many clients listen already; try again later"};
    // Counted by walking the set, which kClientLimit keeps short. A client still in its handshake
    // is in the set too, so it counts towards both caps.
    if (!refusal && std::ranges::count(state_->clients, peer, &Client::Address) >= static_cast<long>(kClientsPerAddress))
        refusal = AccessRefusal{503, "too many clients listen from " + peer + " already; try again later"};
    if (refusal) {
        HubLog::Line("events: refused " + peer + ": " + std::to_string(refusal->status) + " (" + refusal->message + ")");
        return Refuse(std::move(socket), version, refusal->status, refusal->message);
    }
    auto client = std::make_shared<Client>(std::move(socket), state_);
    state_->clients.insert(client);
    client->Start(std::move(request));
}

void EventStream::Stop()
{
    if (state_->stopped)
        return;
    // Set before the clients are closed: handlers that run later see it, and Drop then logs no
    // leaving.
    state_->stopped = true;
    const auto clients = state_->clients;
    for (const auto& client : clients)
        client->Close();
    state_->clients.clear();
}

std::size_t EventStream::ClientCount() const
{
    return state_->clients.size();
}
