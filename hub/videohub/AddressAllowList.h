#pragma once
// Who may connect to the Videohub front end beyond this machine: a list of
// address ranges in CIDR form (--videohub-allow 192.168.1.0/24,10.0.0.7).
// Loopback clients are always allowed; an IPv4 client on an IPv6 socket
// (::ffff:a.b.c.d) is matched as the IPv4 address it is.

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

#include <optional>
#include <string>
#include <vector>

class AddressAllowList {
public:
    // "CIDR[,CIDR...]", an address alone standing for itself; nothing with the fault in error.
    static std::optional<AddressAllowList> Parse(const std::string& text, std::string& error);

    bool Allows(boost::asio::ip::address address) const;
    bool Empty() const { return v4_.empty() && v6_.empty(); }

private:
    std::vector<boost::asio::ip::network_v4> v4_;
    std::vector<boost::asio::ip::network_v6> v6_;
};
