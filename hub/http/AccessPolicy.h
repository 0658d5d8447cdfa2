#pragma once
// Who may drive the matrix through the API. A web page in the user's browser
// must not: a request whose Host is not the hub's own address (DNS
// rebinding) or whose Origin is another site (a cross-site post) is refused.
// On an address other than loopback every request must also carry the bearer
// token, compared in constant time.

#include <optional>
#include <string>
#include <vector>

struct AccessRequest {
    std::string localAddress;  // the address the client connected to: "127.0.0.1", "::1", ...
    unsigned short localPort = 0;
    bool loopback = true;
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> authorization;
};

struct AccessRefusal {
    int status;  // 403 or 401
    std::string message;
};

class AccessPolicy {
public:
    // token: what a request beyond loopback must carry; nothing on a loopback-only hub.
    // hostName: this machine's name, taken as the hub's own (with ".local", as
    // mDNS has it) beyond loopback and on any connection to a hub that listens
    // beyond loopback. allowedHosts: more names (or addresses) the hub is
    // reached by, such as a DNS alias (--allow-host), taken on any connection.
    AccessPolicy(std::optional<std::string> token, std::string hostName, std::vector<std::string> allowedHosts = {});

    std::optional<AccessRefusal> Check(const AccessRequest& request) const;
    // Host and Origin alone: what the hub's own web page needs, which carries
    // no secret and is what asks for the token.
    std::optional<AccessRefusal> CheckSite(const AccessRequest& request) const;

    // Whether an address is a loopback one (127.0.0.0/8, ::1): a hub that
    // listens only there needs no token.
    static bool IsLoopback(const std::string& address);

private:
    bool IsOwnHost(const std::string& host, const AccessRequest& request) const;

    std::optional<std::string> token_;
    std::string hostName_;
    std::vector<std::string> allowedHosts_;
};
