#pragma once
// The set requests of the JSON API, checked whole before anything is sent:
// each body becomes the exact commands to send (built by the tool's command
// builders, under the tool's EDID and name rules) and what a read-back must
// show, or a FieldError that names the field at fault.

#include "FieldReader.h"
#include "HubConfig.h"
#include "MatrixLink.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

struct SetRequest {
    LinkJob job;
    // After the read-back: what the device shows where it differs, or nothing when it took the request.
    std::function<std::optional<std::string>(const DeviceSnapshot&)> mismatch;
};

class ApiRequests {
public:
    using json = nlohmann::json;

    static Read<SetRequest> Route(const json& body);
    static Read<SetRequest> Edid(const json& body);
    static Read<SetRequest> Net(const json& body);
    static Read<SetRequest> Name(const json& body);
    static Read<SetRequest> Power(const json& body);
    static Read<SetRequest> Defaults(const json& body);
    // A free command: one whole command of the device's, nothing more.
    static Read<SetRequest> Send(const json& body);
    static Read<SetRequest> Recall(const Preset& preset);

    // Why bytes, as they would go on the line, are not one whole command of
    // the device's (a status request in one of its four forms, or "@T"/"@R"
    // up to " !" with no marker or control character between); nothing when
    // they are. The free command and the port that shares the line both keep to it.
    static std::optional<std::string> CommandFault(std::string_view bytes);

    // Why a device name cannot be sent (empty, not GBK, too long, holding a
    // command marker or control character); nothing when it can.
    static std::optional<std::string> NameFault(std::string_view utf8Name);
};
