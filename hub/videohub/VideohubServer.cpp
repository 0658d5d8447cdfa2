/*
 * Accepts Videohub clients, checks each against the allow list and the connection limits, and
 * keeps a session for each one it admits. Listen opens the port and starts a chain in which each
 * finished accept starts the next; Admit decides what becomes of the socket. One listener on the
 * hub's events refreshes the sessions and the DNS-SD name. sessions_ and perAddress_ must stay in
 * step: Admit adds to both, and a session's end, posted to the loop, takes it out of both.
 */
#include "VideohubServer.h"

#include "HubLog.h"

#include <boost/asio/post.hpp>

VideohubServer::VideohubServer(boost::asio::io_context& loop, MatrixService& service, AddressAllowList allowed,
                               VideohubSession::Limits limits)
    : loop_(loop), service_(service), allowed_(std::move(allowed)), limits_(limits), acceptor_(loop)
{
    // Every client hears every change; each sends only what it has not shown.
    listener_ = service_.Events().Listen([this](HubEvents::Change) {
        for (const auto& [id, session] : sessions_)
            session->Refresh();
        Rename();
    });
}

void VideohubServer::Announce()
{
    // Needs Listen to have succeeded, since Port() gives 0 while the acceptor is closed. The view
    // is built for no client address, as only the name and the unique ID are used.
    const VideohubView view = VideohubView::From(*service_.State(), {});
    announcer_ = std::make_unique<DnsSdAnnouncer>();
    announcer_->Start(Port(), view.name, view.uniqueId);
}

void VideohubServer::Rename()
{
    // The name the device had last; while it is away, the one it had.
    if (!announcer_)
        return;
    const VideohubView view = VideohubView::From(*service_.State(), {});
    if (view.present)
        announcer_->Rename(view.name, view.uniqueId);
}

VideohubServer::~VideohubServer()
{
    // Unregistered first, so that a change of state can't reach a server that is being taken down.
    service_.Events().Forget(listener_);
    Stop();
    announcer_.reset();
}

bool VideohubServer::Listen(const std::string& address, unsigned short port, std::string& error)
{
    boost::system::error_code fault;
    const auto ip = boost::asio::ip::make_address(address, fault);
    if (fault) {
        error = "'" + address + "' is not an address";
        return false;
    }
    const boost::asio::ip::tcp::endpoint endpoint(ip, port);
    acceptor_.open(endpoint.protocol(), fault);
    // Each step runs only if those before it worked, so fault still holds the first failure when
    // it is reported.
    if (!fault)
        acceptor_.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), fault);
    if (!fault)
        acceptor_.bind(endpoint, fault);
    if (!fault)
        acceptor_.listen(boost::asio::socket_base::max_listen_connections, fault);
    if (fault) {
        error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + fault.message();
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        return false;
    }
    Accept();
    return true;
}

unsigned short VideohubServer::Port() const
{
    boost::system::error_code ignored;
    return acceptor_.is_open() ? acceptor_.local_endpoint(ignored).port() : 0;
}

void VideohubServer::Stop()
{
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    // The map is emptied before the sessions are closed, so the end each one posts finds no id to
    // erase and leaves the cleared counts alone.
    const auto sessions = std::move(sessions_);
    sessions_.clear();
    perAddress_.clear();
    for (const auto& [id, session] : sessions)
        session->Close("");
}

void VideohubServer::Accept()
{
    acceptor_.async_accept([this, life = std::weak_ptr<int>(life_)](const boost::system::error_code& error,
                                                                      boost::asio::ip::tcp::socket socket) {
        // life is tested first: once the server is gone, acceptor_ must not be touched.
        if (life.expired() || !acceptor_.is_open())
            return;
        if (!error)
            Admit(std::move(socket));
        // A failed accept (no file descriptors left) is retried, not the end of the front end.
        Accept();
    });
}

void VideohubServer::Admit(boost::asio::ip::tcp::socket socket)
{
    boost::system::error_code fault;
    const auto peer = socket.remote_endpoint(fault);
    if (fault)
        return;
    auto ip = peer.address();
    if (ip.is_v6() && ip.to_v6().is_v4_mapped())
        ip = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
    const std::string address = ip.to_string();
    if (!allowed_.Allows(ip)) {
        HubLog::Line("videohub: " + address + " refused: not in --videohub-allow");
        return;
    }
    std::size_t& fromAddress = perAddress_[address];
    if (sessions_.size() >= kConnectionLimit || fromAddress >= kConnectionsPerAddress) {
        HubLog::Line("videohub: " + address + " refused: too many connections ("
                     + (fromAddress >= kConnectionsPerAddress ? std::to_string(kConnectionsPerAddress) + " from one address"
                                                              : std::to_string(kConnectionLimit) + " in all")
                     + ")");
        // The lookup above creates a zero entry for a new address; it is removed so that refused
        // clients leave nothing in the map.
        if (fromAddress == 0)
            perAddress_.erase(address);
        return;
    }
    ++fromAddress;
    // Ids are not reused, so an end posted late by an old session can't remove a newer one.
    const std::uint64_t id = next_++;
    // The session tells its end through the loop, never while the server walks its sessions.
    auto session = std::make_shared<VideohubSession>(
        std::move(socket), service_, address, limits_, [this, id, address, life = std::weak_ptr<int>(life_)] {
            boost::asio::post(loop_, [this, id, address, life] {
                if (life.expired() || sessions_.erase(id) == 0)
                    return;
                // The last session from an address takes its entry along, so the map holds only
                // addresses with open connections.
                if (auto count = perAddress_.find(address); count != perAddress_.end() && --count->second == 0)
                    perAddress_.erase(count);
            });
        });
    sessions_.emplace(id, session);
    session->Start();
}
