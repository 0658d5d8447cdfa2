#pragma once
// One hub per configuration file: an exclusive lock on <file>.lock, held for
// the hub's life. A second hub started on the same file stops at once instead
// of removing the running hub's half-written temporary file or writing over
// its changes. The kernel drops the lock when the process ends, however it ends.

#include <optional>
#include <string>

class ConfigLock {
public:
    // The lock, or nothing with the reason in error; busy tells that another
    // hub holds it (anything else: the lock file cannot be made, as in a
    // folder the hub may read but not write, where it could not save anyway).
    static std::optional<ConfigLock> Take(const std::string& configPath, std::string& error, bool& busy);

    ConfigLock(ConfigLock&& other) noexcept;
    ConfigLock& operator=(ConfigLock&& other) noexcept;
    ConfigLock(const ConfigLock&) = delete;
    ConfigLock& operator=(const ConfigLock&) = delete;
    ~ConfigLock();

private:
    explicit ConfigLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};
