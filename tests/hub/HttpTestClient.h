#pragma once
// A real HTTP client for the hub's tests (Boost.Beast's own), one request per
// connection: the method, target, body and headers as given, and the answer's
// status, headers and body. Raw() sends bytes exactly as written.

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct HttpReply {
    int status = 0;  // 0: no answer (the connection was closed or reset)
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case

    nlohmann::json Json() const { return nlohmann::json::parse(body, nullptr, false); }
};

class HttpTestClient {
public:
    using Headers = std::vector<std::pair<std::string, std::optional<std::string>>>;

    explicit HttpTestClient(unsigned short port, std::string address = "127.0.0.1");

    // Host (the address and port) and, with a body or for POST and PUT,
    // Content-Type application/json are set unless headers name them; a header
    // given without a value is left out.
    HttpReply Request(const std::string& method, const std::string& target, const std::string& body = {},
                      const Headers& headers = {}) const;
    HttpReply Get(const std::string& target) const { return Request("GET", target); }
    HttpReply Post(const std::string& target, const std::string& body = {}) const { return Request("POST", target, body); }
    HttpReply Raw(const std::string& bytes) const;

private:
    unsigned short port_;
    std::string address_;
};
