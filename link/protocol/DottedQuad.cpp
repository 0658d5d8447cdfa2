/*
 * Converts an IPv4 address to dotted text and back; Parse cuts one part off the front per pass.
 */
#include "DottedQuad.h"

#include "PlainNumber.h"

std::string DottedQuad::Text(const Ipv4Octets& octets)
{
    return std::to_string(octets[0]) + '.' + std::to_string(octets[1]) + '.' + std::to_string(octets[2]) + '.'
         + std::to_string(octets[3]);
}

std::optional<Ipv4Octets> DottedQuad::Parse(std::string_view text)
{
    Ipv4Octets octets{};
    for (std::size_t i = 0; i < octets.size(); ++i) {
        const bool last = i + 1 == octets.size();
        // The last part takes all that is left: in "1.2.3.4.5" that is "4.5", which PlainNumber
        // refuses for its dot.
        const std::size_t end = last ? text.size() : text.find('.');
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::optional<int> octet = PlainNumber::Parse(text.substr(0, end), 0, 255);
        if (!octet)
            return std::nullopt;
        octets[i] = static_cast<std::uint8_t>(*octet);
        if (!last)
            text.remove_prefix(end + 1);
    }
    return octets;
}
