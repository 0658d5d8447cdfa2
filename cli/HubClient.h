#pragma once
// hdmi-matrix's side of the hub's JSON API: the hub's address as the tool
// takes it (http://HOST:PORT, nothing more) and one HTTP exchange at a time,
// bounded by a deadline, with the bearer token when there is one. The token
// goes only into the request's Authorization header, never into a message.
// Boost.Beast stays inside HubClient.cpp, so the tool's other units do not compile it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct HubUrl {
    std::string host;  // a name, an IPv4 address, or an IPv6 one without its brackets
    std::uint16_t port = 0;

    // http://HOST:PORT, as the Host header and messages name it.
    std::string Text() const;
};

struct HubAnswer {
    enum class Kind {
        Answered,     // status and body hold the hub's answer
        Unreachable,  // no connection (reason says why); nothing was sent
        Lost,         // the connection broke before the whole answer came
        TimedOut,     // no whole answer before the deadline
    };
    Kind kind = Kind::Unreachable;
    int status = 0;
    std::string body;
    std::string reason;
};

class HubClient {
public:
    // The largest answer read; the hub's state is a few kilobytes.
    static constexpr std::size_t kMaxAnswer = 1 << 20;

    // http://HOST:PORT with an optional trailing '/'; nothing for anything
    // else (another scheme, a user, a path or query, a port out of 1..65535).
    static std::optional<HubUrl> ParseUrl(std::string_view text);
    // The text as a message may show it: control bytes as '?', anything
    // before an '@' (a password, perhaps) left out, cut short.
    static std::string Shown(std::string_view text);
    // The token: visible ASCII only, so it cannot break the request's head.
    static bool IsValidToken(std::string_view token);

    HubClient(HubUrl url, std::optional<std::string> token);

    // One request (target such as /api/route?verify=1), JSON body when not empty.
    HubAnswer Exchange(std::string_view method, const std::string& target, const std::string& body,
                       std::chrono::milliseconds limit) const;

private:
    HubUrl url_;
    std::optional<std::string> token_;
};
