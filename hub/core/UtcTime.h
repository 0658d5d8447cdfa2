#pragma once
// A moment as the hub's JSON shows it: ISO 8601 in UTC to the second
// ("2026-12-15T15:51:47Z"), or null for a moment that has not happened.

#include <nlohmann/json.hpp>

#include <chrono>

class UtcTime {
public:
    static nlohmann::json Iso8601OrNull(std::chrono::system_clock::time_point when);
};
