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
    // The status object is written once, in the core's StatusReport (which the
    // tool prints); the hub reads it here, once per state or answer.
    return json::parse(StatusReport::Json(snapshot, power));
}

std::string HubState::Dump(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}
