/*
 * Answers the hub's API requests from the link's state, the stored configuration and the device.
 * Handle takes a request through access, query, path, method and content type in that order, and
 * the first failure is the answer. What passes is answered at once from state or built-in
 * documents, changes the configuration through ConfigStore::Update, or goes to MatrixService as a
 * job whose outcome is answered in a callback. The reply function is wrapped once at the top, so
 * each of these ways out writes its log line.
 */
#include "HubApi.h"

#include "ApiRequests.h"
#include "HubLog.h"
#include "HubMeta.h"
#include "StatusReport.h"
#include "UtcTime.h"
#include "WebPage.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <ctime>

namespace {

using json = nlohmann::json;

constexpr std::string_view kPresetsPath = "/api/presets/";
// The slash is part of the suffix, so a preset that is itself named "recall" can still be stored
// and deleted.
constexpr std::string_view kRecallSuffix = "/recall";

ApiResponse Json(int status, const json& body)
{
    // Texts are UTF-8 already; should a byte slip through that is not, it shows as U+FFFD.
    return {status, body.dump(-1, ' ', false, json::error_handler_t::replace) + "\n", {}};
}

// The field member is left out when no single field is at fault. Handle's log wrapper reads both
// members back out of the body.
ApiResponse Error(int status, const std::string& message, const std::string& field = {})
{
    json body = {{"error", message}};
    if (!field.empty())
        body["field"] = field;
    return Json(status, body);
}

// Parameters and case do not count: "Application/JSON ; charset=utf-8" is cut at the semicolon,
// loses its trailing blank and is lowered to a match. A missing header is no match.
bool IsJsonType(const std::optional<std::string>& contentType)
{
    if (!contentType)
        return false;
    std::string type = contentType->substr(0, contentType->find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.pop_back();
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char may hold.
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
        // Both digits must lie inside the text: in "%41" at i = 0 the last index is 2, below the
        // size of 3, while "%4" is refused. The digits are checked first because stoi would throw
        // on text such as "zz".
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1]))
            || !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return std::nullopt;
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        i += 2;
    }
    return out;
}

// Declared ahead because Handle uses it before its definition further down.
std::variant<json, FieldError> ParseBody(const std::string& body);

// Keeps a long target or message from flooding the log: beyond 120 bytes the rest becomes "...".
std::string ShortText(std::string text)
{
    constexpr std::size_t kLimit = 120;
    if (text.size() > kLimit)
        text = text.substr(0, kLimit) + "...";
    return text;
}

}  // namespace

// The service and the configuration are held by reference and must outlive this object; the policy
// is its own.
HubApi::HubApi(MatrixService& service, ConfigStore& config, AccessPolicy policy)
    : service_(service), config_(config), policy_(std::move(policy))
{
}

std::string HubApi::StateJson() const
{
    const LinkState state = service_.Link().State();
    // The status object's fields first and in its order, as hdmi-matrix prints them.
    nlohmann::ordered_json out;
    // Until the device's state is known there is no snapshot to print, so the same keys are given
    // with null values and a client finds one shape in both cases. Power has its own word either
    // way.
    if (state.known) {
        out = nlohmann::ordered_json::parse(StatusReport::Json(state.snapshot, state.power));
    } else {
        out = {{"schema", StatusReport::kJsonSchema}, {"name", nullptr}, {"power", StatusReport::PowerWord(state.power)},
               {"routing", nullptr}, {"edid", nullptr}, {"network", nullptr}};
    }
    const HubConfig& config = config_.Config();
    out["labels"] = HubConfig::LabelsJson(config.labels);
    out["presets"] = HubConfig::PresetsJson(config.presets);
    // lastError: why the line is down now; lastFailure: the last error and its time, kept after the line is back.
    out["link"] = {{"connected", state.connected},
                   {"port", state.port},
                   {"since", UtcTime::Iso8601OrNull(state.since)},
                   {"lastFailure", state.lastFailure.empty()
                                       ? json(nullptr)
                                       : json{{"error", state.lastFailure},
                                              {"at", UtcTime::Iso8601OrNull(state.lastFailureAt)}}}};
    out["lastError"] = state.lastError.empty() ? json(nullptr) : json(state.lastError);
    // The ordered type keeps the insertion order, where plain json would sort the keys by name.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void HubApi::Handle(const ApiRequest& request, Reply reply)
{
    // One log line per request: who, what, and how it ended; never a header's value.
    const std::string what = request.method + " " + ShortText(request.target);
    // From here on the answer must go through logged, or the request leaves no log line. It may
    // run after Handle has returned, so it holds its own copies of the request's texts.
    Reply logged = [what, peer = request.peer, reply = std::move(reply)](ApiResponse response) {
        std::string line = "api: " + what + " from " + peer + ": " + std::to_string(response.status);
        if (response.status >= 400) {
            // Parsing without exceptions gives a discarded value for a body that is not JSON;
            // is_object is then false and the line carries the status alone.
            const json body = json::parse(response.body, nullptr, false);
            if (body.is_object() && body.contains("error"))
                line += " (" + ShortText(body.value("field", std::string()) + (body.contains("field") ? " " : "")
                                         + body["error"].get<std::string>()) + ")";
        }
        HubLog::Line(line);
        reply(std::move(response));
    };

    // Access is settled before the target is looked at, so a refused caller learns nothing about
    // which resources or presets exist.
    if (auto refusal = policy_.Check(request.access)) {
        ApiResponse response = Error(refusal->status, refusal->message);
        // HTTP requires a 401 to name the scheme the client should use.
        if (refusal->status == 401)
            response.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"hdmi-matrix-hub\"");
        return logged(std::move(response));
    }

    const std::size_t mark = request.target.find('?');
    const std::string path = request.target.substr(0, mark);
    bool confirm = true;
    if (mark != std::string::npos) {
        std::string_view query = std::string_view(request.target).substr(mark + 1);
        while (!query.empty()) {
            const std::string_view pair = query.substr(0, query.find('&'));
            // Drops the pair and its "&"; the last pair has none, hence the min. For "verify=0&x",
            // 9 of 10 characters go first, then min(1, 2) = 1, and the loop ends.
            query.remove_prefix(std::min(query.size(), pair.size() + 1));
            if (pair == "verify=0")
                confirm = false;
            else if (pair != "verify=1" && !pair.empty())
                return logged(Error(400, pair.starts_with("verify=") ? "must be 1 or 0" : "is not a parameter of the API",
                                    std::string(pair.substr(0, pair.find('=')))));
        }
    }

    // Which resource, and which methods it takes.
    std::string allowed;
    // Stays empty unless the path names a preset. The code below tells preset requests from the
    // others by that.
    std::string preset;
    bool recall = false;
    static constexpr std::string_view kSetPaths[] = {"/api/route", "/api/edid",     "/api/net", "/api/name",
                                                     "/api/power", "/api/defaults", "/api/send"};
    if (path == "/api/state" || path == "/api/meta" || path == "/api/openapi.json") {
        allowed = "GET";
    } else if (std::ranges::find(kSetPaths, path) != std::end(kSetPaths)) {
        allowed = "POST";
    } else if (path == "/api/labels") {
        allowed = "PUT";
    } else if (path.starts_with(kPresetsPath) && path.size() > kPresetsPath.size()) {
        std::string_view rest = std::string_view(path).substr(kPresetsPath.size());
        // "movie/recall" is a recall of "movie". A bare "/recall" has no name before it, so it is
        // not taken as one and its slash makes it a 404 below.
        recall = rest.ends_with(kRecallSuffix) && rest.size() > kRecallSuffix.size();
        if (recall)
            rest.remove_suffix(kRecallSuffix.size());
        // Tested before decoding, so only a literal slash counts as a further path segment. An
        // escaped one, %2F, becomes part of the name and is left to PresetNameFault.
        if (rest.find('/') != std::string_view::npos)
            return logged(Error(404, "no such resource"));
        const std::optional<std::string> name = Unescape(rest);
        if (!name)
            return logged(Error(400, "has a malformed %-escape", "name"));
        if (auto fault = HubConfig::PresetNameFault(*name))
            return logged(Error(400, *fault, "name"));
        preset = *name;
        allowed = recall ? "POST" : "PUT, DELETE";
    } else {
        return logged(Error(404, "no such resource"));
    }
    // Compared whole: a made-up method that is part of an allowed one is not it.
    bool methodAllowed = false;
    // Walks the same text that goes out in the Allow header: "PUT, DELETE" gives "PUT", drops 5
    // characters, then gives "DELETE". One string thus serves both the check and the answer.
    for (std::string_view rest = allowed; !rest.empty();) {
        const std::size_t comma = rest.find(", ");
        methodAllowed = methodAllowed || rest.substr(0, comma) == request.method;
        rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 2);
    }
    if (!methodAllowed) {
        ApiResponse response = Error(405, request.method + " is not allowed here");
        response.headers.emplace_back("Allow", allowed);
        return logged(std::move(response));
    }
    if (request.method == "GET" && path == "/api/meta")
        return logged({200, HubMeta::Json().dump() + "\n", {}});
    if (request.method == "GET" && path == "/api/openapi.json")
        return logged({200, std::string(WebPage::Document("/openapi.json")), {}});
    // The method check lets GET through for three paths only, and two are answered above, so this
    // one is /api/state.
    if (request.method == "GET")
        return logged({200, StateJson(), {}});
    // Comes before the content type check because a delete needs no body.
    if (request.method == "DELETE")
        return DeletePreset(request, preset, std::move(logged));

    // Only JSON is taken: a form or text post from a web page is turned away whole.
    if (!IsJsonType(request.contentType))
        return logged(Error(415, "the body must be application/json", "Content-Type"));
    if (path == "/api/labels")
        return PutLabels(request, std::move(logged));
    // A recall has a preset name too, so both conditions are needed to tell a store from a recall.
    if (!preset.empty() && !recall)
        return PutPreset(request, preset, std::move(logged));
    if (recall) {
        const auto& presets = config_.Config().presets;
        const auto found = presets.find(preset);
        // An unknown preset is answered before the body is read, so it is a 404 even when the body
        // is faulty as well.
        if (found == presets.end())
            return logged(Error(404, "no such preset", "name"));
        // Nothing, or an empty object: anything else is refused before the preset runs.
        auto body = ParseBody(request.body);
        if (const auto* fault = std::get_if<FieldError>(&body))
            return logged(Error(400, fault->message, fault->field));
        if (!std::get<json>(body).is_object() || !std::get<json>(body).empty())
            return logged(Error(400, "a recall takes no fields", "body"));
        // Recall copies the preset into the request, so a PUT or DELETE of it while the job waits
        // does not change what is sent.
        return Submit(ApiRequests::Recall(found->second), confirm, std::move(logged));
    }
    // Dropping the 5 characters of "/api/" leaves the request's name: "/api/route" becomes
    // "route". Only members of kSetPaths get this far.
    HandleSet(request, path.substr(5), confirm, std::move(logged));
}

namespace {

// The body as JSON; an empty body is an empty object.
std::variant<json, FieldError> ParseBody(const std::string& body)
{
    return FieldReader::ReadJson(body);
}

}  // namespace

// Two stages can refuse with a 400, the JSON itself and then its fields; the service sees the
// request only after both. Each fault has to be tested before std::get, which throws when the
// variant holds the other type.
void HubApi::HandleSet(const ApiRequest& request, const std::string& what, bool confirm, Reply reply)
{
    auto body = ParseBody(request.body);
    if (const auto* fault = std::get_if<FieldError>(&body))
        return reply(Error(400, fault->message, fault->field));
    auto set = ApiRequests::ReaderFor(what)(std::get<json>(body));
    if (const auto* fault = std::get_if<FieldError>(&set))
        return reply(Error(400, fault->message, fault->field));
    Submit(std::move(std::get<DeviceRequest>(set)), confirm, std::move(reply));
}

// The shared end of set requests and recalls. Status and body are derived from the same outcome,
// so they cannot disagree.
void HubApi::Submit(DeviceRequest request, bool confirm, Reply reply)
{
    // The reply holds what it answers to; the service answers on the loop.
    service_.Submit(std::move(request), confirm, {}, [reply = std::move(reply)](const MatrixService::Outcome& outcome) {
        const nlohmann::ordered_json body = MatrixService::Answer(outcome);
        reply({MatrixService::StatusCode(outcome),
               body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n", {}});
    });
}

void HubApi::PutLabels(const ApiRequest& request, Reply reply)
{
    auto body = ParseBody(request.body);
    if (const auto* fault = std::get_if<FieldError>(&body))
        return reply(Error(400, fault->message, fault->field));
    auto labels = HubConfig::LabelsFromJson(std::get<json>(body), "", config_.Config().labels);
    if (const auto* fault = std::get_if<FieldError>(&labels))
        return reply(Error(400, fault->message, fault->field));
    std::string error;
    // A copy, so that the answer shows the stored labels without reading the configuration again.
    const Labels next = std::get<Labels>(labels);
    if (!config_.Update([&](HubConfig& config) { config.labels = next; }, error)) {
        // The cause goes to the log alone; the client gets a general message.
        HubLog::Line("config: " + error);
        return reply(Error(500, "the configuration could not be written"));
    }
    reply(Json(200, {{"labels", HubConfig::LabelsJson(next)}}));
}

void HubApi::PutPreset(const ApiRequest& request, const std::string& name, Reply reply)
{
    auto body = ParseBody(request.body);
    if (const auto* fault = std::get_if<FieldError>(&body))
        return reply(Error(400, fault->message, fault->field));
    auto preset = Preset::FromJson(std::get<json>(body), "");
    if (const auto* fault = std::get_if<FieldError>(&preset))
        return reply(Error(400, fault->message, fault->field));
    const auto& presets = config_.Config().presets;
    // Taken before the update, after which the name would be present in any case. It decides
    // between 200 for a replaced preset and 201 for a new one.
    const bool exists = presets.contains(name);
    // The limit holds for new names only: with the list full, an existing preset can still be
    // replaced.
    if (!exists && presets.size() >= HubConfig::kPresetLimit)
        return reply(Error(400, "there are " + std::to_string(HubConfig::kPresetLimit) + " presets already", "name"));
    std::string error;
    const Preset next = std::get<Preset>(preset);
    if (!config_.Update([&](HubConfig& config) { config.presets[name] = next; }, error)) {
        HubLog::Line("config: " + error);
        return reply(Error(500, "the configuration could not be written"));
    }
    reply(Json(exists ? 200 : 201, {{"name", name}, {"preset", next.ToJson()}}));
}

void HubApi::DeletePreset(const ApiRequest&, const std::string& name, Reply reply)
{
    // Erasing a missing key does nothing and reports no error, so absence has to be found here to
    // be answered with a 404, and the configuration is not rewritten for it.
    if (!config_.Config().presets.contains(name))
        return reply(Error(404, "no such preset", "name"));
    std::string error;
    if (!config_.Update([&](HubConfig& config) { config.presets.erase(name); }, error)) {
        HubLog::Line("config: " + error);
        return reply(Error(500, "the configuration could not be written"));
    }
    reply(Json(200, {{"deleted", name}}));
}
