// Raw bytes as a client sends them to the hub's HTTP side: read with the
// server's own limits and head checks, then through the API with a fake
// device link to the commands it would send. An exception, a crash, an answer
// that is not JSON, or a command sent for a refused request is a finding.
#include "HttpServer.h"
#include "HubFuzzSupport.h"
#include "HubOptions.h"
#include "WebPage.h"

#include <boost/beast/http.hpp>

#include <cstdint>

namespace http = boost::beast::http;
namespace net = boost::asio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    http::request_parser<http::string_body> parser;
    parser.header_limit(HttpServer::kHeaderLimit);
    parser.body_limit(HttpServer::kBodyLimit);
    parser.eager(true);
    boost::beast::error_code error;
    net::const_buffer rest(data, size);
    bool headChecked = false;
    while (rest.size() > 0 && !parser.is_done()) {
        const std::size_t used = parser.put(rest, error);
        rest += used;
        if (error == http::error::need_more) {
            error = {};
            if (used == 0)
                break;
        } else if (error) {
            return 0;  // answered 400/413/431 by the server, nothing more
        }
        if (parser.is_header_done() && !headChecked) {
            headChecked = true;
            if (HttpServer::HeadFault(parser.get()))
                return 0;
        }
    }
    if (!parser.is_done()) {
        parser.put_eof(error);  // the client closed its end
        if (error || !parser.is_done())
            return 0;
    }
    if (!headChecked && HttpServer::HeadFault(parser.get()))
        return 0;
    const ApiRequest request = HttpServer::ApiRequestFor(
        parser.get(), {net::ip::make_address("127.0.0.1"), HubOptions::kDefaultHttpPort}, "127.0.0.1");
    if (WebPage::IsPageTarget(request.target)) {
        const ApiResponse page = WebPage(AccessPolicy(std::nullopt, "matrixbox")).Serve(request);
        Check(page.status >= 200 && page.status < 600, "the page answers with a status");
        return 0;
    }
    HubConfig config;
    config.presets["stage"].routing = {4, 4, 4, 4, 4, 4, 2, std::nullopt};
    FuzzHub hub(config);
    hub.Handle(request);
    return 0;
}
