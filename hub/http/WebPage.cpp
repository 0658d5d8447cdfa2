/*
 * Answers page requests from a table of files held in memory. Serve asks the policy about the
 * request's site first, then checks the method, then looks the path up and adds the content type
 * and the browser's restrictions. Document reads the same table without checks or headers. No path
 * is opened on disk here, so a target can reach nothing beyond the entries of Files().
 */
#include "WebPage.h"

#include <algorithm>

namespace {

constexpr std::string_view kSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

std::string_view ContentType(std::string_view path)
{
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".json", "application/json"},
    };
    // The comparison is case-sensitive, and the order of the table does not matter: "data.json"
    // does not end with ".js".
    for (const auto& [ending, type] : kTypes)
        if (path.ends_with(ending))
            return type;
    return "application/octet-stream";
}

ApiResponse PageError(int status, const std::string& message)
{
    // Fixed texts with no quotes or backslashes need no escaping.
    return {status, "{\"error\":\"" + message + "\"}\n", {}};
}

}  // namespace

WebPage::WebPage(AccessPolicy policy) : policy_(std::move(policy)) {}

bool WebPage::IsPageTarget(std::string_view target)
{
    // The slash matters: "/api/meta" belongs to the API, while "/apis.html" still counts as a
    // page.
    return !target.starts_with("/api/") && target != "/api";
}

ApiResponse WebPage::Serve(const ApiRequest& request) const
{
    if (auto refusal = policy_.CheckSite(request.access))
        return PageError(refusal->status, refusal->message);
    if (request.method != "GET") {
        ApiResponse response = PageError(405, request.method + " is not allowed here");
        response.headers.emplace_back("Allow", "GET");
        return response;
    }
    // Without a '?' find gives npos and substr keeps the whole target; "/app.js?v=2" becomes
    // "/app.js".
    std::string_view path = std::string_view(request.target).substr(0, request.target.find('?'));
    if (path == "/")
        path = "/index.html";
    const auto files = Files();
    // Paths must match exactly, leading slash included; nothing is percent-decoded or normalised,
    // so "/../x" is just an unknown name and gets 404.
    const auto found = std::ranges::find(files, path, &File::path);
    if (found == files.end())
        return PageError(404, "no such page");
    ApiResponse response{200, std::string(found->bytes), {}};
    response.headers.emplace_back("Content-Type", std::string(ContentType(path)));
    response.headers.emplace_back("Content-Security-Policy", std::string(kSecurityPolicy));
    response.headers.emplace_back("X-Frame-Options", "DENY");
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
    // The files change only with the program; a browser asks again each time
    // (a page is small and the hub is near).
    response.headers.emplace_back("Cache-Control", "no-cache");
    return response;
}

std::string_view WebPage::Document(std::string_view path)
{
    for (const File& file : Files())
        if (file.path == path)
            return file.bytes;
    return {};
}
