#pragma once
// The API's (or the page's) answer, as the HTTP server writes it.

#include <string>
#include <utility>
#include <vector>

struct ApiResponse {
    int status = 200;
    std::string body;  // JSON
    std::vector<std::pair<std::string, std::string>> headers;
};
