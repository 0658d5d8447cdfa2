#pragma once
// A request to the hub's JSON API (or its page) without its transport: what
// the HTTP server read, as the API and the page take it.

#include "AccessPolicy.h"

#include <optional>
#include <string>

struct ApiRequest {
    std::string method;
    std::string target;  // path and query, as sent
    std::optional<std::string> contentType;
    std::string body;
    std::string peer;  // the client's address, for the log
    AccessRequest access;
};
