#pragma once
// The hub's Videohub Ethernet protocol front end (version 2.8, the text
// protocol router control tools speak on port 9990), on the hub's loop and
// on the core alone. The protocol has no authentication, so anyone who can
// connect can route: it accepts loopback clients, and others only from the
// ranges it is given (a client from elsewhere is closed at once and
// logged). Connections are capped in all and per address; each client is a
// VideohubSession, told of every change of the hub's state.

#include "AddressAllowList.h"
#include "DnsSdAnnouncer.h"
#include "MatrixService.h"
#include "VideohubSession.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class VideohubServer {
public:
    static constexpr std::uint16_t kDefaultPort = 9990;
    static constexpr std::size_t kConnectionLimit = 256;
    static constexpr std::size_t kConnectionsPerAddress = 32;

    VideohubServer(boost::asio::io_context& loop, MatrixService& service, AddressAllowList allowed,
                   VideohubSession::Limits limits = {});
    ~VideohubServer();
    VideohubServer(const VideohubServer&) = delete;
    VideohubServer& operator=(const VideohubServer&) = delete;

    // Binds address:port (port 0: a free one) and starts accepting. False with the reason in error.
    bool Listen(const std::string& address, unsigned short port, std::string& error);
    unsigned short Port() const;
    // Stops accepting and closes every connection.
    void Stop();
    // Announces the service over DNS-SD (for a server beyond loopback), under the device's name as it changes.
    void Announce();

private:
    void Accept();
    void Admit(boost::asio::ip::tcp::socket socket);
    void Rename();

    boost::asio::io_context& loop_;
    MatrixService& service_;
    AddressAllowList allowed_;
    VideohubSession::Limits limits_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::map<std::uint64_t, std::shared_ptr<VideohubSession>> sessions_;
    std::map<std::string, std::size_t> perAddress_;
    std::uint64_t next_ = 1;
    std::uint64_t listener_ = 0;
    std::unique_ptr<DnsSdAnnouncer> announcer_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};
