#pragma once
// The bearer token that a hub listening beyond loopback asks of every
// request: 32 random bytes from getrandom, as 64 hexadecimal digits, made at
// the first start and kept in a file of mode 0600 beside the configuration.
// Tokens are compared in constant time; the token is never logged.

#include <optional>
#include <string>
#include <string_view>

class HubToken {
public:
    // The token in the file, made first if there is none. Nothing, with the
    // reason in error, when it cannot be read or made, or the file is open to others.
    static std::optional<std::string> LoadOrCreate(const std::string& path, std::string& error);
    // Whether given equals token, in a time that depends only on the token's length.
    static bool Matches(std::string_view given, std::string_view token);
};
