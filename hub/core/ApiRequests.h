#pragma once
// The set requests of the JSON API (and of MQTT's JSON commands): each body's
// fields are read as plain values (exact types, no unknown fields) and handed
// to the core's requests, which hold every rule; the result is the request to
// submit or a FieldError that names the field at fault.

#include "DeviceRequests.h"
#include "FieldReader.h"
#include "HubConfig.h"

#include <nlohmann/json.hpp>

#include <string_view>

class ApiRequests {
public:
    using json = nlohmann::json;

    static Read<DeviceRequest> Route(const json& body);
    static Read<DeviceRequest> Edid(const json& body);
    static Read<DeviceRequest> Net(const json& body);
    static Read<DeviceRequest> Name(const json& body);
    static Read<DeviceRequest> Power(const json& body);
    static Read<DeviceRequest> Restart(const json& body);
    static Read<DeviceRequest> Defaults(const json& body);
    static Read<DeviceRequest> Send(const json& body);
    static DeviceRequest Recall(const Preset& preset);

    // The reader of a set path's body ("route", "edid", ...); nullptr for another.
    using Reader = Read<DeviceRequest> (*)(const json& body);
    static Reader ReaderFor(std::string_view what);
};
