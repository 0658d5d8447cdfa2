#pragma once
// Builds device output by hand for the parser tests: text, the frame marker and
// frames with a correct (or deliberately wrong) checksum.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

inline Bytes Text(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// type, subtype, big-endian length, payload, XOR checksum. payload[0] is the
// byte no decoder examines; the data follows it.
inline Bytes Frame(std::uint8_t type, const Bytes& payload, std::uint8_t subtype = 0x00)
{
    Bytes frame{type, subtype, static_cast<std::uint8_t>(payload.size() >> 8),
                static_cast<std::uint8_t>(payload.size() & 0xFF)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    std::uint8_t sum = 0;
    for (std::uint8_t b : frame)
        sum ^= b;
    frame.push_back(sum);
    return frame;
}

inline Bytes Payload(std::initializer_list<std::uint8_t> data, std::uint8_t lead = 0x5A)
{
    Bytes payload{lead};
    for (std::uint8_t byte : data)
        payload.push_back(byte);
    return payload;
}

inline Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline Bytes Marker()
{
    return Text("master>>");
}
