#pragma once
// The hub's JSON API without its transport: a request (method, target, the
// headers that matter, body) in, a response out through a callback on the
// hub's loop. Every request is checked whole before anything is sent: access
// (Host, Origin, token), the route, content type, JSON, each field. Set
// requests go to the service as typed requests; labels and presets are kept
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
//   POST   /api/lock   {"output": 1-8, "owner": NAME}
//   POST   /api/unlock {"output": 1-8, "owner": NAME} | {"output": 1-8, "force": true}
//
// A route (or recall, or free command) that would change an output someone
// else has locked is refused with 423 and who holds it; a route may name its
// "owner" to pass that owner's own locks.

#include "AccessPolicy.h"
#include "ApiRequest.h"
#include "ApiRequests.h"
#include "ApiResponse.h"
#include "MatrixService.h"

#include <functional>
#include <string>
#include <string_view>
#include <optional>
#include <variant>

class HubApi {
public:
    using Reply = std::function<void(ApiResponse)>;

    HubApi(MatrixService& service, AccessPolicy policy);

    // Loop thread: logs, checks access, looks the route up and hands it to its handler.
    void Handle(const ApiRequest& request, Reply reply);
    // Loop thread: the answer (logged as Handle logs it) to a request that the
    // access checks refuse, or nothing. Asked as soon as a request's head is
    // in, so that nobody without access can make the hub wait for a body.
    std::optional<ApiResponse> AccessRefused(const ApiRequest& request);

    // A request as its route's handler takes it: its preset's name, whether
    // the device's outcome is waited for, and the reader of its body.
    struct Call {
        const ApiRequest& request;
        std::string name;
        bool confirm = true;
        ApiRequests::Reader reader = nullptr;
    };
    // An answer with what the log says of it (the refusal's field and error).
    struct Answer {
        ApiResponse response;
        std::string note;
    };
    using Answered = std::function<void(Answer)>;

private:
    void State(const Call& call, Answered done);
    void Meta(const Call& call, Answered done);
    // This API's OpenAPI document, built into the program like the page.
    void OpenApi(const Call& call, Answered done);
    void Set(const Call& call, Answered done);
    void Recall(const Call& call, Answered done);
    void PutLabels(const Call& call, Answered done);
    void PutPreset(const Call& call, Answered done);
    void DeletePreset(const Call& call, Answered done);
    void Lock(const Call& call, Answered done);
    void Unlock(const Call& call, Answered done);
    void Submit(DeviceRequest request, bool confirm, Answered done, const std::optional<LockOwner>& asker = {});

    enum class Body { None, Json };
    struct Route {
        std::string_view method;
        std::string_view path;  // "{name}" stands for one segment: a preset's name, %-escaped
        Body body;
        void (HubApi::*handler)(const Call&, Answered);
        ApiRequests::Reader reader = nullptr;
    };
    static const Route kRoutes[];

    struct Found {
        const Route* route;
        Call call;
    };
    // The answer to a request the access policy refuses, or nothing.
    std::optional<Answer> AccessAnswer(const ApiRequest& request) const;
    // The route a request names, with its call; or the answer that turns it away.
    static std::variant<Answer, Found> Find(const ApiRequest& request);

    MatrixService& service_;
    AccessPolicy policy_;
};
