#pragma once
// An IPv4 address as four octets and as the text the device and the operator
// read: four decimal octets without leading zeros, joined by dots.

#include <array>
#include <cstdint>
#include <string>

using Ipv4Octets = std::array<std::uint8_t, 4>;  // first octet first

class DottedQuad {
public:
    // 192.168.0.10; 0.0.0.0 for all zeros.
    static std::string Text(const Ipv4Octets& octets);
};
