/*
 * Decides whether an HTTP request may be answered, from its Host, Origin and Authorization
 * headers. Check runs CheckSite first, so a foreign Host or Origin gets 403 even with a valid
 * token; the token is compared only after that. An empty result means the request passes.
 * Configured names are lowercased on construction and request values before comparison, so case
 * does not matter.
 */
#include "AccessPolicy.h"

#include "HubToken.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

std::string Lower(std::string text)
{
    // tolower is undefined for negative values, hence the unsigned char.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

AccessPolicy::AccessPolicy(std::optional<std::string> token, std::string hostName, std::vector<std::string> allowedHosts)
    : token_(std::move(token)), hostName_(Lower(std::move(hostName)))
{
    for (std::string& name : allowedHosts)
        allowedHosts_.push_back(Lower(std::move(name)));
}

bool AccessPolicy::IsOwnHost(const std::string& given, const AccessRequest& request) const
{
    const std::string host = Lower(given);
    const std::string port = std::to_string(request.localPort);
    std::vector<std::string> names;
    // An IPv6 address stands in brackets in a Host header: ::1 on port 8080 becomes [::1]:8080.
    names.push_back(request.localAddress.find(':') != std::string::npos ? "[" + request.localAddress + "]"
                                                                        : request.localAddress);
    if (request.loopback)
        names.push_back("localhost");
    // On loopback the host name is accepted only when a token is set.
    if ((!request.loopback || token_) && !hostName_.empty()) {
        names.push_back(hostName_);
        names.push_back(hostName_ + ".local");
    }
    names.insert(names.end(), allowedHosts_.begin(), allowedHosts_.end());
    for (const std::string& name : names)
        if (host == name + ":" + port || (request.localPort == 80 && host == name))
            return true;
    return false;
}

std::optional<AccessRefusal> AccessPolicy::CheckSite(const AccessRequest& request) const
{
    if (!request.host || !IsOwnHost(*request.host, request))
        return AccessRefusal{403, "the Host header must name this hub's own address"};
    // A request without Origin passes; "null" or an https origin is refused.
    if (request.origin) {
        const std::string origin = Lower(*request.origin);
        if (!origin.starts_with("http://") || !IsOwnHost(origin.substr(7), request))
            return AccessRefusal{403, "requests from another site's pages are refused"};
    }
    return std::nullopt;
}

std::optional<AccessRefusal> AccessPolicy::Check(const AccessRequest& request) const
{
    if (auto refusal = CheckSite(request))
        return refusal;
    if (token_) {
        const std::string scheme = "bearer ";
        const std::string given = request.authorization.value_or("");
        // The scheme matches in any case, the token keeps its own; "Bearer " with nothing after it
        // fails on length.
        const bool bearer = given.size() > scheme.size() && Lower(given.substr(0, scheme.size())) == scheme;
        if (!bearer || !HubToken::Matches(std::string_view(given).substr(scheme.size()), *token_))
            return AccessRefusal{401, "a valid bearer token is required (hdmi-matrix-hub --show-token)"};
    }
    return std::nullopt;
}

bool AccessPolicy::IsLoopback(const std::string& address)
{
    boost::system::error_code error;
    // With the error code, text that is no address yields false instead of throwing.
    const boost::asio::ip::address ip = boost::asio::ip::make_address(address, error);
    return !error && ip.is_loopback();
}
