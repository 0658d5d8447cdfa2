#pragma once
// The configuration the hub runs with and its file: every change is written
// (atomically) before it counts, so what the API confirmed is on disk. Used
// from the event loop's thread only.

#include "ConfigFile.h"
#include "HubConfig.h"

#include <functional>
#include <string>

class ConfigStore {
public:
    ConfigStore(ConfigFile file, HubConfig config);

    const HubConfig& Config() const { return config_; }
    // Applies change to a copy and writes it; only when written does the copy
    // become the configuration. False with the reason in error otherwise.
    bool Update(const std::function<void(HubConfig&)>& change, std::string& error);
    // Called after every change that was written.
    void OnChange(std::function<void()> changed) { changed_ = std::move(changed); }

private:
    ConfigFile file_;
    HubConfig config_;
    std::function<void()> changed_;
};
