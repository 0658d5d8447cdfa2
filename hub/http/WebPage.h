#pragma once
// The hub's web page: the files under hub/web, built into the program (the
// build turns them into byte arrays), served at / for any browser; with them
// the API's OpenAPI document (docs/api/openapi.json), which the API serves. The page
// itself holds no secret and asks for the token where one is needed, so
// serving it checks only Host and Origin; what it does goes through the API
// and the event stream, which check everything. Every file goes out with a
// strict Content-Security-Policy: scripts only from the hub, none inline.

#include "AccessPolicy.h"
#include "ApiRequest.h"
#include "ApiResponse.h"

#include <span>
#include <string_view>

class WebPage {
public:
    struct File {
        std::string_view path;  // "/index.html"
        std::string_view bytes;
    };

    explicit WebPage(AccessPolicy policy);

    // Whether a request target is the page's (everything outside /api/).
    static bool IsPageTarget(std::string_view target);
    ApiResponse Serve(const ApiRequest& request) const;

    // The built-in files; defined in the source the build generates.
    static std::span<const File> Files();
    // A built-in file's bytes by its path; empty when there is none.
    static std::string_view Document(std::string_view path);

private:
    AccessPolicy policy_;
};
