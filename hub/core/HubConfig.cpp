/*
 * Converts labels and presets to JSON and back. Reading is strict: each FromJson checks the shape
 * and the known members first, then the entries one by one through FieldReader, and returns the
 * first fault with its full path. The result is built in a local object, so a refused value leaves
 * nothing half applied. Writing leaves out an EDID list with no entries, and what is written has
 * the shape that the readers take.
 */
#include "HubConfig.h"

#include "EdidModeRules.h"

namespace {

using json = nlohmann::json;

std::string Join(const std::string& where, const std::string& field)
{
    return where.empty() ? field : where + "." + field;
}

// Null when the read gave a value. The pointer points into read, so it is valid only as long as
// that object lives.
template <typename T>
const FieldError* Fault(const Read<T>& read)
{
    return std::get_if<FieldError>(&read);
}

}  // namespace

// Decides whether ToJson writes "edid" at all. A list of eight nulls therefore reads the same as
// no list and is not written back.
bool Preset::HasEdid() const
{
    for (const auto& entry : edid)
        if (entry)
            return true;
    return false;
}

json Preset::ToJson() const
{
    json out = json::object();
    json routes = json::array();
    // Nulls are written out too, because the position in the list is what tells the output.
    for (const auto& input : routing)
        routes.push_back(input ? json(*input) : json(nullptr));
    out["routing"] = routes;
    if (HasEdid()) {
        json entries = json::array();
        for (const auto& entry : edid) {
            if (!entry) {
                entries.push_back(nullptr);
                continue;
            }
            json options = json::array();
            // Runs from the highest option bit down to bit 0, so the names come out in a fixed
            // order whatever order they were given in.
            for (int bit = EdidModeRules::kOptionCount - 1; bit >= 0; --bit)
                if ((entry->options >> bit) & 1)
                    options.push_back(std::string(EdidModeRules::OptionName(bit)));
            entries.push_back({{"mode", entry->mode}, {"options", options}});
        }
        out["edid"] = entries;
    }
    return out;
}

Read<Preset> Preset::FromJson(const json& value, const std::string& where)
{
    if (auto fault = FieldReader::IsObject(value, where.empty() ? "body" : where))
        return *fault;
    if (auto fault = FieldReader::OnlyMembers(value, where, {"routing", "edid"}))
        return *fault;
    Preset preset;
    const std::string routingField = Join(where, "routing");
    if (!value.contains("routing"))
        return FieldError{routingField, "is missing"};
    const json& routing = value["routing"];
    if (!routing.is_array() || routing.size() != 8)
        return FieldError{routingField, "must be a list of 8 inputs (1-8, or null to leave an output as it is)"};
    // The index counts from 0: a 5 in routing[2] means that output 3 shows input 5. The same input
    // may stand for several outputs. A null leaves the optional empty.
    for (std::size_t out = 0; out < 8; ++out) {
        if (routing[out].is_null())
            continue;
        const auto input = FieldReader::Integer(routing[out], routingField + "[" + std::to_string(out) + "]", 1, 8);
        if (const FieldError* fault = Fault(input))
            return *fault;
        preset.routing[out] = std::get<int>(input);
    }
    // Only leaving the member out means no EDID; "edid": null is refused, as it is not a list.
    if (value.contains("edid")) {
        const std::string edidField = Join(where, "edid");
        const json& edid = value["edid"];
        if (!edid.is_array() || edid.size() != 8)
            return FieldError{edidField, "must be a list of 8 EDID choices (or null to leave an input as it is)"};
        for (std::size_t in = 0; in < 8; ++in) {
            if (edid[in].is_null())
                continue;
            // Gives paths such as "presets.Film.edid[2].mode" when the fault lies inside an entry.
            const auto entry = FieldReader::Edid(edid[in], edidField + "[" + std::to_string(in) + "]");
            if (const FieldError* fault = Fault(entry))
                return *fault;
            preset.edid[in] = std::get<EdidEntry>(entry);
        }
    }
    return preset;
}

json HubConfig::LabelsJson(const Labels& labels)
{
    return {{"inputs", labels.inputs}, {"outputs", labels.outputs}};
}

json HubConfig::PresetsJson(const std::map<std::string, Preset>& presets)
{
    // Starts as an object so that no presets are written as {} and not as null, which FromJson
    // would refuse.
    json out = json::object();
    for (const auto& [name, preset] : presets)
        out[name] = preset.ToJson();
    return out;
}

json HubConfig::ToJson() const
{
    return {{"labels", LabelsJson(labels)}, {"presets", PresetsJson(presets)}};
}

Read<Labels> HubConfig::LabelsFromJson(const json& value, const std::string& where, const Labels& current)
{
    if (auto fault = FieldReader::IsObject(value, where.empty() ? "body" : where))
        return *fault;
    if (auto fault = FieldReader::OnlyMembers(value, where, {"inputs", "outputs"}))
        return *fault;
    // Works on a copy of the current labels: a list that is left out keeps its texts, and a fault
    // in the second list also discards what was read from the first.
    Labels labels = current;
    // Each key is paired with the array it fills, so both lists go through the same checks. A list
    // that is present must hold all eight texts; single labels cannot be left out.
    for (const auto& [key, target] : {std::pair{"inputs", &labels.inputs}, std::pair{"outputs", &labels.outputs}}) {
        if (!value.contains(key))
            continue;
        const std::string field = Join(where, key);
        const json& list = value[key];
        if (!list.is_array() || list.size() != 8)
            return FieldError{field, "must be a list of 8 texts"};
        for (std::size_t i = 0; i < 8; ++i) {
            const auto label = FieldReader::Label(list[i], field + "[" + std::to_string(i) + "]", kLabelMaxBytes);
            if (const FieldError* fault = Fault(label))
                return *fault;
            (*target)[i] = std::get<std::string>(label);
        }
    }
    return labels;
}

std::optional<std::string> HubConfig::PresetNameFault(std::string_view name)
{
    // The order matters: the length bounds the scans that follow, and HasControl needs text
    // already known to be UTF-8. The limit counts bytes, so a name of 40 two-byte letters is 80
    // bytes and too long.
    if (name.empty())
        return "must not be empty";
    if (name.size() > kPresetNameMaxBytes)
        return "is too long (up to " + std::to_string(kPresetNameMaxBytes) + " bytes in UTF-8)";
    if (!FieldReader::IsUtf8(name))
        return "is not valid UTF-8";
    if (FieldReader::HasControl(name))
        return "must not hold control characters";
    if (name.find('/') != std::string_view::npos)
        return "must not hold '/'";
    // As a path segment they mean this folder and the one above: no page could recall them.
    if (name == "." || name == "..")
        return "must not be \".\" or \"..\"";
    return std::nullopt;
}

Read<HubConfig> HubConfig::FromJson(const json& value)
{
    HubConfig config;
    if (auto fault = FieldReader::IsObject(value, "(top level)"))
        return *fault;
    if (auto fault = FieldReader::OnlyMembers(value, "", {"labels", "presets"}))
        return *fault;
    if (value.contains("labels")) {
        auto labels = LabelsFromJson(value["labels"], "labels", config.labels);
        if (const FieldError* fault = Fault(labels))
            return *fault;
        config.labels = std::get<Labels>(labels);
    }
    if (value.contains("presets")) {
        const json& presets = value["presets"];
        if (!presets.is_object())
            return FieldError{"presets", "must be a JSON object of presets by name"};
        // Checked before any preset is read; 100 presets pass and 101 are refused.
        if (presets.size() > kPresetLimit)
            return FieldError{"presets", "holds more than " + std::to_string(kPresetLimit) + " presets"};
        for (const auto& [name, body] : presets.items()) {
            // The name is checked before the body, whose faults carry it in their path. A preset
            // called "a/b" is reported at "presets.a/b" with "the name must not hold '/'".
            if (auto fault = PresetNameFault(name))
                return FieldError{"presets." + name, "the name " + *fault};
            auto preset = Preset::FromJson(body, "presets." + name);
            if (const FieldError* fault = Fault(preset))
                return *fault;
            config.presets[name] = std::get<Preset>(preset);
        }
    }
    return config;
}
