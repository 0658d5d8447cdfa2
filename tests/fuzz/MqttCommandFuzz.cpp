// A payload on one of the hub's MQTT command topics (the first byte chooses
// the topic): through the topic's reading and the request's checks, as the
// bridge carries it, to the commands it would send with a fake device link.
#include "HubFuzzSupport.h"
#include "MqttBridge.h"
#include "MqttTopics.h"

#include <cstdint>
#include <string_view>

namespace {

constexpr std::string_view kTopics[] = {
    "cmd/route",    "cmd/edid",     "cmd/power",    "cmd/name",     "cmd/preset",   "output/1/set",
    "output/8/set", "output/all/set", "output/9/set", "output/0/set", "output//set", "cmd/send",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view topic = kTopics[data[0] % std::size(kTopics)];
    const std::string_view payload(reinterpret_cast<const char*>(data + 1), size - 1);
    if (payload.empty() || payload.size() > MqttTopics::kPayloadMaxBytes)
        return 0;  // the bridge ignores an empty payload and refuses a larger one before it is read
    HubConfig config;
    config.labels.inputs = {"Blu-ray", "PC", "Apple TV", "", "", "", "Cam", "Cam"};
    config.presets["stage"].routing = {4, 4, 4, 4, 4, 4, 2, std::nullopt};
    config.presets["night show"].edid[0] = EdidEntry{1, 0x80};
    const auto command = MqttTopics::CommandFor(topic, payload, config);
    if (std::holds_alternative<FieldError>(command))
        return 0;
    auto request = MqttBridge::RequestFor(std::move(std::get<MqttTopics::Command>(command)), config);
    if (!request)
        return 0;  // a preset that does not exist: refused before anything is sent
    FuzzHub hub(config);
    hub.Submit(std::move(*request));
    return 0;
}
