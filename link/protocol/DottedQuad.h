#pragma once
// An IPv4 address as four octets and as the text the device and the operator
// read: four decimal octets without leading zeros, joined by dots.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using Ipv4Octets = std::array<std::uint8_t, 4>;  // first octet first

class DottedQuad {
public:
    // 192.168.0.10; 0.0.0.0 for all zeros.
    static std::string Text(const Ipv4Octets& octets);
    // The octets of "a.b.c.d" when each is 0 to 255 as PlainNumber reads it.
    static std::optional<Ipv4Octets> Parse(std::string_view text);
};
