#pragma once
// What a client needs to offer the same choices as the panel, read from the
// core's own tables so no client keeps a copy: the EDID modes in the device's
// order with the options each allows, the options that exclude each other,
// and the sizes the hub accepts for names, labels and presets.
// The body of GET /api/meta.

#include <nlohmann/json.hpp>

class HubMeta {
public:
    static nlohmann::ordered_json Json();
};
