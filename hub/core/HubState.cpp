#include "HubState.h"

#include "StatusReport.h"
#include "UtcTime.h"

HubState::HubState(LinkState link, HubConfig config, OutputLocks::Table locks)
    : link_(std::move(link)), config_(std::move(config)), locks_(std::move(locks))
{
    // The status object's fields first and in its order, as hdmi-matrix prints them.
    if (link_.known) {
        document_ = Status(link_.snapshot, link_.power);
    } else {
        document_ = {{"schema", StatusReport::kJsonSchema}, {"name", nullptr},
                     {"power", StatusReport::PowerWord(link_.power)}, {"routing", nullptr},
                     {"edid", nullptr},   {"network", nullptr}};
    }
    document_["labels"] = HubConfig::LabelsJson(config_.labels);
    document_["presets"] = HubConfig::PresetsJson(config_.presets);
    document_["locks"] = OutputLocks::Json(locks_);
    // lastError: why the line is down now; lastFailure: the last error and its time, kept after the line is back.
    document_["link"] = {{"connected", link_.connected},
                         {"port", link_.port},
                         {"since", UtcTime::Iso8601OrNull(link_.since)},
                         {"lastFailure", link_.lastFailure.empty()
                                             ? json(nullptr)
                                             : json{{"error", link_.lastFailure},
                                                    {"at", UtcTime::Iso8601OrNull(link_.lastFailureAt)}}}};
    document_["lastError"] = link_.lastError.empty() ? json(nullptr) : json(link_.lastError);
    text_ = Dump(document_) + "\n";
}

HubState::json HubState::Status(const DeviceSnapshot& snapshot, PowerState power)
{
    // The status object's values are worked out once, in the core's
    // StatusReport (whose JSON the tool prints); the hub takes them as values,
    // in the same order, once per state or answer.
    const StatusReport::Values values = StatusReport::ValuesOf(snapshot, power);
    json routing = json::array();
    for (const StatusReport::Values::Route& route : values.routing)
        routing.push_back({{"output", route.output}, {"input", route.input}});
    json edid = json::array();
    for (const StatusReport::Values::Edid& input : values.edid)
        edid.push_back({{"input", input.input},
                        {"mode", input.mode ? json(*input.mode) : json(nullptr)},
                        {"modeName", input.modeName ? json(*input.modeName) : json(nullptr)},
                        {"options", input.options}});
    const StatusReport::Values::Network& net = values.network;
    return {{"schema", values.schema},
            {"name", values.name},
            {"power", values.power},
            {"routing", std::move(routing)},
            {"edid", std::move(edid)},
            {"network",
             {{"dhcp", net.dhcp}, {"ip", net.ip}, {"mask", net.mask}, {"gateway", net.gateway}, {"dns", net.dns},
              {"mac", net.mac}}}};
}

std::string HubState::Dump(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}
