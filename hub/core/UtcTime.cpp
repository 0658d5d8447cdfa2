/*
 * Turns a time point into JSON text in whole seconds; a default-constructed one, the clock's
 * epoch, gives null instead.
 */
#include "UtcTime.h"

#include <ctime>

nlohmann::json UtcTime::Iso8601OrNull(std::chrono::system_clock::time_point when)
{
    if (when == std::chrono::system_clock::time_point{})
        return nullptr;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}
