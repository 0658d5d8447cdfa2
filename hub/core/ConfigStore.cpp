/*
 * Changes a copy of the configuration, saves that copy, and then puts it in place and calls the
 * listener.
 */
#include "ConfigStore.h"

ConfigStore::ConfigStore(ConfigFile file, HubConfig config) : file_(std::move(file)), config_(std::move(config)) {}

bool ConfigStore::Update(const std::function<void(HubConfig&)>& change, std::string& error)
{
    HubConfig next = config_;
    change(next);
    if (!file_.Save(next, error))
        return false;
    config_ = std::move(next);
    if (changed_)
        changed_();
    return true;
}
