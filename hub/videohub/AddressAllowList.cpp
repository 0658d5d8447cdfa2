/*
 * Turns a comma-separated list of address ranges into IPv4 and IPv6 networks and tells whether a
 * client's address lies in one of them. Parse stops at the first item it can't read, so a caller
 * gets the whole list or nothing. Allows first takes an address out of its IPv4-mapped form, then
 * compares it with the networks of its own family. With an empty list, loopback alone passes.
 */
#include "AddressAllowList.h"

#include <algorithm>

namespace {

boost::asio::ip::address Plain(const boost::asio::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    return address;
}

}  // namespace

std::optional<AddressAllowList> AddressAllowList::Parse(const std::string& text, std::string& error)
{
    AddressAllowList list;
    if (text.empty())
        return list;
    std::size_t start = 0;
    // The loop also runs when start equals the size, so a trailing comma gives one last empty
    // item, which is refused.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        std::string item = text.substr(start, comma - start);
        start = comma + 1;
        boost::system::error_code fault;
        if (item.find('/') == std::string::npos) {
            const auto address = boost::asio::ip::make_address(item, fault);
            if (!fault)
                item += address.is_v4() ? "/32" : "/128";
        }
        if (item.find(':') != std::string::npos) {
            const auto network = boost::asio::ip::make_network_v6(item, fault);
            if (!fault) {
                list.v6_.push_back(network.canonical());
                continue;
            }
        } else {
            const auto network = boost::asio::ip::make_network_v4(item, fault);
            if (!fault) {
                list.v4_.push_back(network.canonical());
                continue;
            }
        }
        error = "'--videohub-allow' takes address ranges such as 192.168.1.0/24,10.0.0.7, not '" + item + "'";
        return std::nullopt;
    }
    return list;
}

bool AddressAllowList::Allows(boost::asio::ip::address address) const
{
    address = Plain(address);
    if (address.is_loopback())
        return true;
    if (address.is_v4()) {
        const auto bits = address.to_v4().to_uint();
        for (const auto& network : v4_)
            if ((bits & network.netmask().to_uint()) == network.network().to_uint())
                return true;
        return false;
    }
    const auto bytes = address.to_v6().to_bytes();
    for (const auto& network : v6_) {
        const auto prefix = network.network().to_bytes();
        bool inside = true;
        // Goes bit by bit, so a prefix may end inside a byte: the last bit of a /60 is bit 59, in
        // byte 7 under mask 0x10.
        for (unsigned bit = 0; bit < network.prefix_length() && inside; ++bit) {
            const unsigned mask = 0x80u >> (bit % 8);
            inside = (bytes[bit / 8] & mask) == (prefix[bit / 8] & mask);
        }
        if (inside)
            return true;
    }
    return false;
}
