/*
 * Translates between the hub's state and MQTT topics, in both directions. State builds the whole
 * set of topics and payloads from a snapshot of the hub, and CommandFor turns an incoming topic
 * and payload into a request or into the fault to report. Both rely on InputOptions, so an input
 * name that was published can be sent back as a command and finds the same input. Nothing is sent
 * or kept here.
 */
#include "MqttTopics.h"

#include "ApiRequests.h"
#include "PlainNumber.h"
#include "StatusReport.h"
#include "UtcTime.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>

namespace {

using json = nlohmann::json;

// Bytes that are not valid UTF-8, in a label for instance, are replaced; the library's default
// would throw on them.
std::string Dump(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string MqttTopics::LinkJson(const LinkState& link)
{
    json failure = nullptr;
    if (!link.lastFailure.empty())
        failure = {{"error", link.lastFailure}, {"at", UtcTime::Iso8601OrNull(link.lastFailureAt)}};
    return Dump({{"connected", link.connected},
                 {"port", link.port},
                 {"since", UtcTime::Iso8601OrNull(link.since)},
                 {"lastError", link.lastError.empty() ? json(nullptr) : json(link.lastError)},
                 {"lastFailure", failure}});
}

std::array<std::string, 2> MqttTopics::CommandFilters(const std::string& id)
{
    // A + stands for exactly one level, so the second filter takes output/3/set as well as
    // output/all/set. Unknown names under cmd/ arrive too, and CommandFor refuses them.
    return {Base(id) + "cmd/+", Base(id) + "output/+/set"};
}

std::array<std::string, 8> MqttTopics::InputOptions(const Labels& labels)
{
    std::array<std::string, 8> names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        names[i] = labels.inputs[i].empty() ? "Input " + std::to_string(i + 1) : labels.inputs[i];
        // CommandFor tries a payload as a number before it looks for a name. A label "2" on input
        // 5 would select input 2, so it becomes "2 (5)". The bounds must stay the same as there.
        if (PlainNumber::Parse(names[i], 0, 999999))
            names[i] += " (" + std::to_string(i + 1) + ")";
    }
    // A suffix can make a name equal to another's ("A (2)" beside two "A"): again until none is shared.
    for (bool shared = true; shared;) {
        shared = false;
        std::array<bool, 8> twice{};
        // Sharers are all marked before a name changes, so each of them gets its number. "A", "A",
        // "A (2)" become "A (1)", "A (2)", "A (2)", and the next pass makes the last two "A (2)
        // (2)" and "A (2) (3)". This ends because names that both carry their own number differ.
        for (std::size_t i = 0; i < names.size(); ++i)
            for (std::size_t j = 0; j < names.size(); ++j)
                twice[i] = twice[i] || (j != i && names[j] == names[i]);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (twice[i]) {
                names[i] += " (" + std::to_string(i + 1) + ")";
                shared = true;
            }
        }
    }
    return names;
}

// Link, labels, presets and power come from now; name, network, routing and EDID come from seen
// and are left out while it is null.
MqttTopics::Messages MqttTopics::State(const std::string& id, const HubState& now, const HubState* seen)
{
    const LinkState& link = now.Link();
    const HubConfig& config = now.Config();
    const std::string base = Base(id);
    Messages out;
    out[base + "availability"] = link.connected ? "online" : "offline";
    out[base + "link"] = LinkJson(link);
    const auto options = InputOptions(config.labels);
    for (int n = 1; n <= 8; ++n) {
        const std::string number = std::to_string(n);
        out[base + "output/" + number + "/label"] = config.labels.outputs[n - 1];
        out[base + "input/" + number + "/label"] = config.labels.inputs[n - 1];
    }
    // Made as an array, so that having no presets gives [] and not null.
    json presets = json::array();
    for (const auto& [name, preset] : config.presets)
        presets.push_back(name);
    out[base + "presets"] = Dump(presets);
    out[base + "power"] = std::string(StatusReport::PowerWord(link.power));
    if (seen == nullptr)
        return out;

    // The parts as hdmi-matrix status --json and the API show them.
    const HubState::json& status = seen->Document();
    out[base + "name"] = status["name"].get<std::string>();
    // As plain JSON: the keys of an object payload in name order, as the broker has always had them.
    out[base + "network"] = Dump(json(status["network"]));
    for (const auto& entry : status["routing"]) {
        const int output = entry["output"].get<int>();
        const int input = entry["input"].get<int>();
        const std::string prefix = base + "output/" + std::to_string(output) + "/";
        out[prefix + "input"] = std::to_string(input);
        // The name follows the current labels, even though the routing is from seen. An input
        // outside 1-8 has no name and must not index the array.
        out[prefix + "input_label"] = input >= 1 && input <= 8 ? options[static_cast<std::size_t>(input - 1)] : "";
    }
    for (const auto& item : status["edid"]) {
        json entry(item);
        const int input = entry["input"].get<int>();
        // The topic already names the input. Only the copy is changed, not the document.
        entry.erase("input");
        out[base + "input/" + std::to_string(input) + "/edid"] = Dump(entry);
    }
    return out;
}

std::variant<MqttTopics::Command, FieldError> MqttTopics::CommandFor(std::string_view subtopic, std::string_view payload,
                                                                     const HubConfig& config)
{
    // The second word picks the API's reader for the JSON body.
    static constexpr std::pair<std::string_view, std::string_view> kBodies[] = {
        {"cmd/route", "route"}, {"cmd/edid", "edid"}, {"cmd/power", "power"}, {"cmd/name", "name"}};
    for (const auto& [topic, what] : kBodies) {
        if (subtopic != topic)
            continue;
        Read<json> body = FieldReader::ReadJson(payload);
        if (const FieldError* fault = std::get_if<FieldError>(&body))
            return *fault;
        Read<DeviceRequest> request = ApiRequests::ReaderFor(what)(std::get<json>(body));
        if (FieldError* fault = std::get_if<FieldError>(&request))
            return std::move(*fault);
        return Command{std::move(std::get<DeviceRequest>(request)), {}};
    }
    if (subtopic == "cmd/refresh")
        return Command{DeviceRequests::ReadAll(), {}};
    if (subtopic == "cmd/preset") {
        if (payload.empty())
            return FieldError{"name", "the payload must name a preset"};
        // Only the name is passed on; whether such a preset exists is not checked here.
        return Command{std::nullopt, std::string(payload)};
    }
    if (subtopic.starts_with("output/") && subtopic.ends_with("/set")) {
        // Cuts off "output/" (7) and "/set" (4): output/12/set has 13 characters, which leaves 2,
        // "12".
        const std::string_view number = subtopic.substr(7, subtopic.size() - 7 - 4);
        // Any plain number goes on to the core, which says what range it takes.
        std::optional<int> output;
        if (number != "all") {
            const auto parsed = PlainNumber::Parse(number, 0, 999999);
            if (!parsed)
                return FieldError{"output", "must be 1-8 or \"all\""};
            output = *parsed;
        }
        int input = 0;
        if (const auto parsed = PlainNumber::Parse(payload, 0, 999999)) {
            input = *parsed;
        } else {
            const auto options = InputOptions(config.labels);
            const auto found = std::ranges::find(options, payload);
            if (found == options.end())
                return FieldError{"input", "is neither 1-8 nor the name of an input"};
            // The position gives the input: the name found at index 2 is input 3.
            input = static_cast<int>(found - options.begin()) + 1;
        }
        Checked<DeviceRequest> request = DeviceRequests::Route(output, input);
        if (Refusal* refusal = std::get_if<Refusal>(&request))
            return std::move(*refusal);
        return Command{std::move(std::get<DeviceRequest>(request)), {}};
    }
    return FieldError{"topic", "is not a command of the hub's"};
}
