#pragma once
// What the hub's test clients receive, kept for the checks against the API's
// documents (scripts/check-api-responses, scripts/check-async-messages).

#include <nlohmann/json.hpp>

class MessageRecord {
public:
    // Appends `line` as one JSON line to the file `name` in the folder that
    // HUB_RECORD_DIR names; nothing when it is unset. One write per line with
    // O_APPEND, so test programs that run at once do not mix their lines.
    static void Append(const char* name, const nlohmann::json& line);
};
