#include "VirtualPortDirectory.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Parent(const std::string& path)
{
    return path.substr(0, path.find_last_of('/'));
}

// A real folder (not a link to one) that only its owner can write to.
bool IsClosedFolder(const std::string& path, struct stat& info)
{
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool IsPrivateFolder(const std::string& path)
{
    struct stat info {};
    return IsClosedFolder(path, info) && info.st_uid == ::getuid();
}

bool MakeFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return IsPrivateFolder(path);
    return false;
}

// The owner of a trusted folder of that scope, or nothing. The system's folder
// may belong to anyone (the service's user) as long as its parent is root's
// or the user's: nobody else can have made it or given it away.
std::optional<uid_t> TrustedOwner(VirtualPortDirectory::Scope scope)
{
    const std::string ports = VirtualPortDirectory::Path(scope);
    struct stat parent {}, folder {};
    if (!IsClosedFolder(Parent(ports), parent) || !IsClosedFolder(ports, folder))
        return std::nullopt;
    const uid_t me = ::getuid();
    if (scope == VirtualPortDirectory::Scope::User) {
        if (parent.st_uid != me || folder.st_uid != me)
            return std::nullopt;
    } else if (parent.st_uid != 0 && parent.st_uid != me) {
        return std::nullopt;
    }
    return folder.st_uid;
}

// A publisher holds a lock on ".NAME.lock" while it runs. One that was killed
// leaves the file unheld, and its pseudo-terminal number may already belong to
// someone else's terminal, so the link no longer means a port.
bool PublisherGone(const std::string& folder, const std::string& name)
{
    int fd;
    do
        fd = ::open((folder + "/." + name + ".lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;  // no lock file, or one only its publisher may read: the link's target decides
    int locked;
    do
        locked = ::flock(fd, LOCK_SH | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    ::close(fd);  // also lets go of a lock just taken
    return locked == 0;
}

// The live ports of one folder, sorted: links made by the folder's owner that
// point at a terminal whose publisher still runs.
std::vector<std::string> LivePortsIn(VirtualPortDirectory::Scope scope)
{
    std::vector<std::string> names;
    const std::optional<uid_t> owner = TrustedOwner(scope);
    if (!owner)
        return names;
    const std::string folder = VirtualPortDirectory::Path(scope);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.' || VirtualPortDirectory::IsDeviceName(name))
            continue;
        const std::string link = folder + "/" + name;
        struct stat linkInfo {}, targetInfo {};
        // A link left behind by a simulator that crashed points at nothing, or
        // at a terminal that is no longer its.
        if (::lstat(link.c_str(), &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode) && linkInfo.st_uid == *owner
            && ::stat(link.c_str(), &targetInfo) == 0 && S_ISCHR(targetInfo.st_mode) && !PublisherGone(folder, name))
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string VirtualPortDirectory::Path(Scope scope)
{
    if (scope == Scope::System) {
        const char* system = std::getenv(kSystemPathVariable);
        return system != nullptr && system[0] == '/' ? std::string(system) : std::string(kSystemPath);
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        return std::string(runtime) + "/hdmi-matrix/ports";
    return "/tmp/hdmi-matrix-" + std::to_string(::getuid()) + "/ports";
}

bool VirtualPortDirectory::Ensure(Scope scope)
{
    if (scope == Scope::System)
        return TrustedOwner(scope) == ::getuid();
    const std::string ports = Path();
    return MakeFolder(Parent(ports)) && MakeFolder(ports);
}

bool VirtualPortDirectory::IsTrusted(Scope scope)
{
    return TrustedOwner(scope).has_value();
}

std::vector<std::string> VirtualPortDirectory::LivePorts()
{
    const std::vector<std::string> own = LivePortsIn(Scope::User);
    std::vector<std::string> names = own;
    for (std::string& name : LivePortsIn(Scope::System))
        if (!Contains(own, name))
            names.push_back(std::move(name));
    return names;
}

bool VirtualPortDirectory::IsDeviceName(const std::string& name)
{
    struct stat info {};
    return ::lstat(("/dev/" + name).c_str(), &info) == 0;
}

std::string VirtualPortDirectory::Resolve(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const std::string device = "/dev/" + name;
    if (IsDeviceName(name))
        return device;
    for (const Scope scope : {Scope::User, Scope::System})
        if (Contains(LivePortsIn(scope), name))
            return Path(scope) + "/" + name;
    return device;
}
