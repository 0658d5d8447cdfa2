#pragma once
// Text the operator types for the device (the device name, a free command)
// goes out in GBK, code page 936, and names come back in it. The conversion
// runs on glibc's iconv; nothing here keeps a table of its own.

#include <optional>
#include <string>
#include <string_view>

class GbkCodec {
public:
    // The GBK bytes of UTF-8 text; nothing when a character has no GBK form or
    // the text is not valid UTF-8, so a text is never sent half converted.
    static std::optional<std::string> Encode(std::string_view utf8);
    // The UTF-8 text of GBK bytes. A byte that does not start a valid GBK
    // character becomes U+FFFD and decoding goes on after it.
    static std::string Decode(std::string_view gbk);
};
