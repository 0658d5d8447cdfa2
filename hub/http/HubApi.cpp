/*
 * Takes a request through the access check, the route lookup and the route's handler, and passes
 * the answer to the reply callback along with a log line. Find goes over the kRoutes table and
 * fills a Call, which is what a handler works from. Handlers that take a body change nothing until
 * it has been read and found sound. They then turn to the service's configuration, its locks or,
 * through Submit, the device, whose outcome comes back by callback. Field faults travel up as
 * values in a variant, and the handler answers with them and stops.
 */
#include "HubApi.h"

#include "HubLog.h"
#include "HubMeta.h"
#include "WebPage.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <variant>

namespace {

using json = nlohmann::json;
using Answer = HubApi::Answer;

// The dump is compact, with no indentation, and ends in a newline. With the library's default
// error handler a bad byte would throw here instead of giving an answer.
Answer Json(int status, const json& body)
{
    // Texts are UTF-8 already; should a byte slip through that is not, it shows as U+FFFD.
    return {{status, body.dump(-1, ' ', false, json::error_handler_t::replace) + "\n", {}}, {}};
}

// Keeps log lines short whatever a client sends. The limit counts bytes and leaves out the dots: a
// text of 120 bytes stays whole, one of 200 comes out as 123.
std::string ShortText(std::string text)
{
    constexpr std::size_t kLimit = 120;
    if (text.size() > kLimit)
        text = text.substr(0, kLimit) + "...";
    return text;
}

// The message is worded to follow the field's name. Error(400, "must be 1 or 0", "verify") sends
// both as separate members and leaves the note "verify must be 1 or 0" for the log; without a
// field the note is the message alone.
Answer Error(int status, const std::string& message, const std::string& field = {})
{
    json body = {{"error", message}};
    if (!field.empty())
        body["field"] = field;
    Answer answer = Json(status, body);
    answer.note = field.empty() ? message : field + " " + message;
    return answer;
}

// A fault in a body is the client's, so it is a 400 whichever reader found it.
Answer Refused(const FieldError& fault)
{
    return Error(400, fault.message, fault.field);
}

// A request without the header does not count as JSON. Parameters and the blanks before them are
// dropped and case is ignored: "Application/JSON ; charset=utf-8" is cut to "Application/JSON ",
// trimmed and lowered, and passes.
bool IsJsonType(const std::optional<std::string>& contentType)
{
    if (!contentType)
        return false;
    std::string type = contentType->substr(0, contentType->find(';'));
    // Only blanks at the end are trimmed, which are the ones left between the type and its
    // semicolon.
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.pop_back();
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char can have.
    std::ranges::transform(type, type.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return type == "application/json";
}

// %XX decoding of a path segment; nothing when an escape is malformed.
std::optional<std::string> Unescape(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be there before they are read, so a text ending in "%4" is malformed.
        // As they are known to be hex digits, stoi below cannot throw.
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1]))
            || !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return std::nullopt;
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        // Steps over the two digits; the loop's own increment passes the percent sign.
        i += 2;
    }
    return out;
}

// Whether a path has a pattern's shape; the segment in place of {name}, as sent.
std::optional<std::string_view> Match(std::string_view pattern, std::string_view path)
{
    // Stays unset until a {name} has been passed. A pattern without one that matches gives an
    // empty view, not nothing, and callers tell the two apart.
    std::optional<std::string_view> name;
    for (;;) {
        // Each round takes the fixed text up to the next {name} and the segment in its place. For
        // "/api/presets/{name}/recall" and "/api/presets/tv/recall" it drops 13 characters from
        // the path, takes "tv", and the next round compares "/recall" with "/recall".
        const std::size_t mark = pattern.find("{name}");
        if (mark == std::string_view::npos)
            return pattern == path ? std::optional(name.value_or(std::string_view())) : std::nullopt;
        if (!path.starts_with(pattern.substr(0, mark)))
            return std::nullopt;
        path.remove_prefix(mark);
        // The 6 is the length of "{name}".
        pattern.remove_prefix(mark + 6);
        // The segment ends at the next slash or, when find gives npos, at the path's end.
        const std::size_t end = std::min(path.find('/'), path.size());
        // An empty segment is no match, so an empty result can only come from a pattern without a
        // name.
        if (end == 0)
            return std::nullopt;
        name = path.substr(0, end);
        path.remove_prefix(end);
    }
}

// A lock's owner name: 1 to 64 bytes of text without control characters.
Read<std::string> OwnerName(const json& value)
{
    // Label is given only the upper limit, so the empty text is looked for here. A fault from
    // Label holds no string and passes through unchanged.
    auto name = FieldReader::Label(value, "owner", HubConfig::kLabelMaxBytes);
    if (const auto* text = std::get_if<std::string>(&name); text != nullptr && text->empty())
        return FieldError{"owner", "must not be empty"};
    return name;
}

// The locks as the state shows them, in the same key order.
Answer LocksNow(const OutputLocks& locks)
{
    // Taking and lifting a lock both answer with the whole list, so the client sees the state
    // after its change.
    return {{200, HubState::Dump(nlohmann::ordered_json{{"locks", OutputLocks::Json(locks.Locks())}}) + "\n", {}}, {}};
}

// The body as JSON; an empty body is an empty object.
std::variant<json, FieldError> ParseBody(const std::string& body)
{
    return FieldReader::ReadJson(body);
}

// A lock request's body: an object of the known fields, and the output it names.
struct LockFields {
    // The whole object, output included, for the handler to read its other members from.
    json fields;
    int output = 0;
};

// Shared by Lock and Unlock, which differ in the members they know. The object check must come
// before the members are read, since value() throws on JSON that is not an object.
std::variant<LockFields, FieldError> ReadLockFields(const std::string& text,
                                                    std::initializer_list<std::string_view> known)
{
    auto body = ParseBody(text);
    if (const auto* fault = std::get_if<FieldError>(&body))
        return *fault;
    json& fields = std::get<json>(body);
    if (auto fault = FieldReader::IsObject(fields, "body"))
        return *fault;
    if (auto fault = FieldReader::OnlyMembers(fields, "", known))
        return *fault;
    // An absent output is passed on as null, so Integer judges it like any other value.
    auto output = FieldReader::Integer(fields.value("output", json()), "output", 1, 8);
    if (const auto* fault = std::get_if<FieldError>(&output))
        return *fault;
    // The output is a separate int by now, so the object can be moved out of the parsed body.
    return LockFields{std::move(fields), std::get<int>(output)};
}

}  // namespace

// Every route takes the same access (Host, Origin and, beyond loopback, the
// token), checked before the lookup: a client without it learns nothing of
// the routes. The page, outside /api/, asks only Host and Origin.
const HubApi::Route HubApi::kRoutes[] = {
    {"GET", "/api/state", Body::None, &HubApi::State},
    {"GET", "/api/meta", Body::None, &HubApi::Meta},
    {"GET", "/api/openapi.json", Body::None, &HubApi::OpenApi},
    {"POST", "/api/route", Body::Json, &HubApi::Set, &ApiRequests::Route},
    {"POST", "/api/edid", Body::Json, &HubApi::Set, &ApiRequests::Edid},
    {"POST", "/api/net", Body::Json, &HubApi::Set, &ApiRequests::Net},
    {"POST", "/api/name", Body::Json, &HubApi::Set, &ApiRequests::Name},
    {"POST", "/api/power", Body::Json, &HubApi::Set, &ApiRequests::Power},
    {"POST", "/api/restart", Body::Json, &HubApi::Set, &ApiRequests::Restart},
    {"POST", "/api/defaults", Body::Json, &HubApi::Set, &ApiRequests::Defaults},
    {"POST", "/api/send", Body::Json, &HubApi::Set, &ApiRequests::Send},
    {"PUT", "/api/labels", Body::Json, &HubApi::PutLabels},
    {"PUT", "/api/presets/{name}", Body::Json, &HubApi::PutPreset},
    {"DELETE", "/api/presets/{name}", Body::None, &HubApi::DeletePreset},
    {"POST", "/api/presets/{name}/recall", Body::Json, &HubApi::Recall},
    {"POST", "/api/lock", Body::Json, &HubApi::Lock},
    {"POST", "/api/unlock", Body::Json, &HubApi::Unlock},
};

// The service is held by reference and must outlive this object; the policy is its own.
HubApi::HubApi(MatrixService& service, AccessPolicy policy) : service_(service), policy_(std::move(policy)) {}

// The reply is wrapped before the first check, so refusals and handlers' answers all pass the same
// logging. The wrapper holds its own copies of method, target and peer, since a device request may
// be answered after this call has returned.
void HubApi::Handle(const ApiRequest& request, Reply reply)
{
    // One log line per request: who, what, and how it ended; never a header's value.
    Answered logged = [what = request.method + " " + ShortText(request.target), peer = request.peer,
                       reply = std::move(reply)](Answer answer) {
        std::string line = "api: " + what + " from " + peer + ": " + std::to_string(answer.response.status);
        // The note is logged only for errors; a note that comes with a success is dropped.
        if (answer.response.status >= 400 && !answer.note.empty())
            line += " (" + ShortText(answer.note) + ")";
        HubLog::Line(line);
        reply(std::move(answer.response));
    };
    if (auto refused = AccessAnswer(request))
        return logged(std::move(*refused));
    auto found = Find(request);
    if (Answer* refused = std::get_if<Answer>(&found))
        return logged(std::move(*refused));
    // The call sits in a local and refers to the caller's request, so a handler may use it only
    // until it returns. What a later answer needs has to be copied.
    const auto& [route, call] = std::get<Found>(found);
    (this->*route->handler)(call, std::move(logged));
}

// Only builds the answer and logs nothing: Handle logs it through its wrapper, AccessRefused by
// itself.
std::optional<HubApi::Answer> HubApi::AccessAnswer(const ApiRequest& request) const
{
    const auto refusal = policy_.Check(request.access);
    if (!refusal)
        return std::nullopt;
    Answer answer = Error(refusal->status, refusal->message);
    // HTTP asks a 401 to name the authentication scheme; the other refusals go without this
    // header.
    if (refusal->status == 401)
        answer.response.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"hdmi-matrix-hub\"");
    return answer;
}

// Only a refusal is logged here. A request that passes gets its line from Handle, which checks
// access again.
std::optional<ApiResponse> HubApi::AccessRefused(const ApiRequest& request)
{
    std::optional<Answer> refused = AccessAnswer(request);
    if (!refused)
        return std::nullopt;
    HubLog::Line("api: " + request.method + " " + ShortText(request.target) + " from " + request.peer + ": "
                 + std::to_string(refused->response.status) + " (" + ShortText(refused->note) + ")");
    return std::move(refused->response);
}

// The first fault decides, in the order query, path, name, method, content type. An unknown path
// with an unknown parameter is therefore a 400 and not a 404.
std::variant<HubApi::Answer, HubApi::Found> HubApi::Find(const ApiRequest& request)
{
    // The query: only verify=1 (the default) or verify=0.
    Call call{request, {}, true, nullptr};
    // Without a question mark this is npos, and the path taken further down is then the whole
    // target.
    const std::size_t mark = request.target.find('?');
    if (mark != std::string::npos) {
        std::string_view query = std::string_view(request.target).substr(mark + 1);
        while (!query.empty()) {
            const std::string_view pair = query.substr(0, query.find('&'));
            // Drops the pair and its "&"; the last pair has none, hence the min. Empty pairs, as
            // in "verify=0&&", are let through.
            query.remove_prefix(std::min(query.size(), pair.size() + 1));
            if (pair == "verify=0")
                call.confirm = false;
            else if (pair != "verify=1" && !pair.empty())
                return Error(400, pair.starts_with("verify=") ? "must be 1 or 0" : "is not a parameter of the API",
                             std::string(pair.substr(0, pair.find('='))));
        }
    }

    // The path names a resource, whose methods are its rows.
    const std::string_view path = std::string_view(request.target).substr(0, mark);
    // The route and the allowed methods are gathered apart, so that a known path with a wrong
    // method can be told from an unknown path. GET on "/api/presets/tv" matches two rows, leaves
    // the route null and gives a 405 with "PUT, DELETE".
    const Route* route = nullptr;
    std::string allowed;
    for (const Route& row : kRoutes) {
        const std::optional<std::string_view> segment = Match(row.path, path);
        if (!segment)
            continue;
        // The name is decoded and checked once, at the first row that matches, and before the
        // method is compared. Decoding comes after the path was split, so "a%2Fb" is one name with
        // a slash in it, which PresetNameFault then judges.
        if (!segment->empty() && allowed.empty()) {
            const std::optional<std::string> name = Unescape(*segment);
            if (!name)
                return Error(400, "has a malformed %-escape", "name");
            if (auto fault = HubConfig::PresetNameFault(*name))
                return Error(400, *fault, "name");
            call.name = *name;
        }
        allowed += (allowed.empty() ? "" : ", ") + std::string(row.method);
        // Compared whole: a made-up method that is part of an allowed one is not it.
        if (row.method == request.method && route == nullptr)
            route = &row;
    }
    // Each matching row adds its method, so an empty list means that no row has this path.
    if (allowed.empty())
        return Error(404, "no such resource");
    if (route == nullptr) {
        Answer answer = Error(405, request.method + " is not allowed here");
        answer.response.headers.emplace_back("Allow", allowed);
        return answer;
    }
    // Only JSON is taken: a form or text post from a web page is turned away
    // whole. A request without a body (restart, recall) has no type to give.
    if (route->body == Body::Json && !request.body.empty() && !IsJsonType(request.contentType))
        return Error(415, "the body must be application/json", "Content-Type");
    // Null for rows without a reader. Set calls it unchecked, so every row that leads to Set must
    // name one.
    call.reader = route->reader;
    return Found{route, std::move(call)};
}

void HubApi::State(const Call&, Answered done)
{
    done({{200, service_.State()->Text(), {}}, {}});
}

void HubApi::Meta(const Call&, Answered done)
{
    done({{200, HubMeta::Json().dump() + "\n", {}}, {}});
}

void HubApi::OpenApi(const Call&, Answered done)
{
    done({{200, std::string(WebPage::Document("/openapi.json")), {}}, {}});
}

// Serves all the device's set routes: the row's reader turns the JSON into a typed request, and
// only the owner of a route is handled here.
void HubApi::Set(const Call& call, Answered done)
{
    auto body = ParseBody(call.request.body);
    if (const auto* fault = std::get_if<FieldError>(&body))
        return done(Refused(*fault));
    // A route may name the owner whose locks it passes; the route's own reader sees the rest.
    std::optional<LockOwner> asker;
    json& fields = std::get<json>(body);
    // On the other routes an "owner" stays in the body for their reader to judge, as does a body
    // that is not an object.
    if (call.reader == &ApiRequests::Route && fields.is_object() && fields.contains("owner")) {
        auto owner = OwnerName(fields["owner"]);
        if (const auto* fault = std::get_if<FieldError>(&owner))
            return done(Refused(*fault));
        asker = LockOwner::Named(std::get<std::string>(owner));
        fields.erase("owner");
    }
    auto set = call.reader(fields);
    if (const auto* fault = std::get_if<FieldError>(&set))
        return done(Refused(*fault));
    Submit(std::move(std::get<DeviceRequest>(set)), call.confirm, std::move(done), asker);
}

// The preset is looked up first, so an unknown name is a 404 whatever the body holds.
void HubApi::Recall(const Call& call, Answered done)
{
    const auto& presets = service_.Config().Config().presets;
    const auto found = presets.find(call.name);
    if (found == presets.end())
        return done(Error(404, "no such preset", "name"));
    // Nothing, or an empty object: anything else is refused before the preset runs.
    auto body = ParseBody(call.request.body);
    if (const auto* fault = std::get_if<FieldError>(&body))
        return done(Refused(*fault));
    // Both tests are needed: null and [] count as empty too, but are not objects.
    if (!std::get<json>(body).is_object() || !std::get<json>(body).empty())
        return done(Error(400, "a recall takes no fields", "body"));
    // No owner goes along, since a recall takes no fields to name one.
    Submit(ApiRequests::Recall(found->second), call.confirm, std::move(done));
}

// Hands a request to the service and turns its outcome into the answer. The outcome's message
// becomes the note, which Handle's wrapper logs if the status is an error.
void HubApi::Submit(DeviceRequest request, bool confirm, Answered done, const std::optional<LockOwner>& asker)
{
    // The reply holds what it answers to; the service answers on the loop.
    const LockOwner* who = asker ? &*asker : nullptr;
    service_.Submit(std::move(request), confirm, who, {}, [done = std::move(done)](const MatrixService::Outcome& outcome) {
        done({{MatrixService::StatusCode(outcome), HubState::Dump(MatrixService::Answer(outcome)) + "\n", {}},
              outcome.message});
    });
}

void HubApi::PutLabels(const Call& call, Answered done)
{
    auto body = ParseBody(call.request.body);
    if (const auto* fault = std::get_if<FieldError>(&body))
        return done(Refused(*fault));
    ConfigStore& config = service_.Config();
    auto labels = HubConfig::LabelsFromJson(std::get<json>(body), "", config.Config().labels);
    if (const auto* fault = std::get_if<FieldError>(&labels))
        return done(Refused(*fault));
    std::string error;
    // A copy of its own, used for the update and again for the answer.
    const Labels next = std::get<Labels>(labels);
    // The store's reason goes to the log, while the client learns only that writing failed. The
    // labels are sent back only after the update has succeeded.
    if (!config.Update([&](HubConfig& changed) { changed.labels = next; }, error)) {
        HubLog::Line("config: " + error);
        return done(Error(500, "the configuration could not be written"));
    }
    done(Json(200, {{"labels", HubConfig::LabelsJson(next)}}));
}

void HubApi::PutPreset(const Call& call, Answered done)
{
    auto body = ParseBody(call.request.body);
    if (const auto* fault = std::get_if<FieldError>(&body))
        return done(Refused(*fault));
    auto preset = Preset::FromJson(std::get<json>(body), "");
    if (const auto* fault = std::get_if<FieldError>(&preset))
        return done(Refused(*fault));
    ConfigStore& config = service_.Config();
    const auto& presets = config.Config().presets;
    // Read before the update, which adds the name. It decides between 200 and 201 at the end, and
    // lets an existing preset be replaced even when the limit is reached.
    const bool exists = presets.contains(call.name);
    if (!exists && presets.size() >= HubConfig::kPresetLimit)
        return done(Error(400, "there are " + std::to_string(HubConfig::kPresetLimit) + " presets already", "name"));
    std::string error;
    const Preset next = std::get<Preset>(preset);
    // The lambda inserts or replaces. It captures by reference, so it relies on being run before
    // Update returns.
    if (!config.Update([&](HubConfig& changed) { changed.presets[call.name] = next; }, error)) {
        HubLog::Line("config: " + error);
        return done(Error(500, "the configuration could not be written"));
    }
    done(Json(exists ? 200 : 201, {{"name", call.name}, {"preset", next.ToJson()}}));
}

void HubApi::DeletePreset(const Call& call, Answered done)
{
    ConfigStore& config = service_.Config();
    // An unknown name is answered before the update, so it does not touch the configuration.
    if (!config.Config().presets.contains(call.name))
        return done(Error(404, "no such preset", "name"));
    std::string error;
    if (!config.Update([&](HubConfig& changed) { changed.presets.erase(call.name); }, error)) {
        HubLog::Line("config: " + error);
        return done(Error(500, "the configuration could not be written"));
    }
    done(Json(200, {{"deleted", call.name}}));
}

void HubApi::Lock(const Call& call, Answered done)
{
    auto read = ReadLockFields(call.request.body, {"output", "owner"});
    if (const auto* fault = std::get_if<FieldError>(&read))
        return done(Refused(*fault));
    // These names refer into read, which has to stay alive while they are used.
    const auto& [fields, output] = std::get<LockFields>(read);
    auto owner = OwnerName(fields.value("owner", json()));
    if (const auto* fault = std::get_if<FieldError>(&owner))
        return done(Refused(*fault));
    OutputLocks& locks = service_.Locks();
    // A returned text means the lock was not given, and becomes the message of the 423; nothing
    // means it was taken.
    if (auto held = locks.Lock(output, LockOwner::Named(std::get<std::string>(owner))))
        return done(Error(423, *held, "output"));
    done(LocksNow(locks));
}

void HubApi::Unlock(const Call& call, Answered done)
{
    auto read = ReadLockFields(call.request.body, {"output", "owner", "force"});
    if (const auto* fault = std::get_if<FieldError>(&read))
        return done(Refused(*fault));
    const auto& [fields, output] = std::get<LockFields>(read);
    OutputLocks& locks = service_.Locks();
    // Either the owner lifts its own lock, or the lock is forced, whoever holds it.
    if (fields.contains("force")) {
        // Only the JSON value true will do: false, 1 and "true" are all refused, and so is a force
        // that comes with an owner. The member may be read this way only because contains has
        // found it, as the object is const here.
        if (fields.contains("owner") || fields["force"] != true)
            return done(Error(400, "must be true, and without an owner", "force"));
        locks.Force(output);
    } else {
        auto owner = OwnerName(fields.value("owner", json()));
        if (const auto* fault = std::get_if<FieldError>(&owner))
            return done(Refused(*fault));
        if (auto held = locks.Unlock(output, LockOwner::Named(std::get<std::string>(owner))))
            return done(Error(423, *held, "output"));
    }
    done(LocksNow(locks));
}
