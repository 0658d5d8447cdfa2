#pragma once
// The hub's JSON API without its transport: a request (method, target, the
// headers that matter, body) in, a response out through a callback, which
// may come on the link's thread. Every request is checked whole before
// anything is sent: access (Host, Origin, token), content type, JSON, each
// field. Set requests go to the link as one job; labels and presets are kept
// in the configuration.
//
//   GET    /api/state | meta | openapi.json (this API's OpenAPI document, built in)
//   POST   /api/route | edid | net | name | power | defaults | send   [?verify=0]
//   POST   /api/presets/{name}/recall                               [?verify=0]
//
// A set request is answered once the device has shown what it did: 200 done,
// 409 refused by the device, 504 no answer, 503 offline, each with "sent",
// "error" and the touched parts as the device has them; ?verify=0 answers
// once the commands are on the line.
//   PUT    /api/labels
//   PUT    /api/presets/{name}
//   DELETE /api/presets/{name}

#include "AccessPolicy.h"
#include "ConfigStore.h"
#include "MatrixService.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ApiRequest {
    std::string method;
    std::string target;  // path and query, as sent
    std::optional<std::string> contentType;
    std::string body;
    std::string peer;  // the client's address, for the log
    AccessRequest access;
};

struct ApiResponse {
    int status = 200;
    std::string body;  // JSON
    std::vector<std::pair<std::string, std::string>> headers;
};

class HubApi {
public:
    using Reply = std::function<void(ApiResponse)>;

    HubApi(MatrixService& service, ConfigStore& config, AccessPolicy policy);

    void Handle(const ApiRequest& request, Reply reply);

    // The body of GET /api/state.
    std::string StateJson() const;

private:
    void HandleSet(const ApiRequest& request, const std::string& what, bool confirm, Reply reply);
    void Submit(DeviceRequest request, bool confirm, Reply reply);
    void PutLabels(const ApiRequest& request, Reply reply);
    void PutPreset(const ApiRequest& request, const std::string& name, Reply reply);
    void DeletePreset(const ApiRequest& request, const std::string& name, Reply reply);

    MatrixService& service_;
    ConfigStore& config_;
    AccessPolicy policy_;
};
