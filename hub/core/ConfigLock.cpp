/*
 * Opens a lock file named after the configuration file, takes an exclusive flock on it without
 * waiting, and wraps the descriptor in a ConfigLock. The lock lasts as long as that descriptor
 * stays open, so the object must be kept alive.
 */
#include "ConfigLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

std::optional<ConfigLock> ConfigLock::Take(const std::string& configPath, std::string& error, bool& busy)
{
    busy = false;
    const std::string path = configPath + ".lock";
    // Not through a link: the lock file is the hub's own, like the file it guards.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        error = path + ": cannot be opened (" + std::strerror(errno) + ")";
        return std::nullopt;
    }
    int taken;
    // A signal can interrupt the call before the lock is decided, so that case is tried again and
    // not reported.
    do
        taken = ::flock(fd, LOCK_EX | LOCK_NB);
    while (taken != 0 && errno == EINTR);
    if (taken != 0) {
        // Kept before close, which may itself change errno.
        const int failure = errno;
        ::close(fd);
        busy = failure == EWOULDBLOCK;
        error = failure == EWOULDBLOCK ? "another hub is running on " + configPath + " (it holds " + path + ")"
                                       : path + ": cannot be locked (" + std::strerror(failure) + ")";
        return std::nullopt;
    }
    return ConfigLock(fd);
}

// The source is left with -1, so its destructor does not close the descriptor that moved here.
ConfigLock::ConfigLock(ConfigLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ConfigLock& ConfigLock::operator=(ConfigLock&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ConfigLock::~ConfigLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}
