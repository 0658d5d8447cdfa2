#include "VirtualPortDirectory.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Parent(const std::string& path)
{
    return path.substr(0, path.find_last_of('/'));
}

bool IsPrivateFolder(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool MakeFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return IsPrivateFolder(path);
    return false;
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
        return false;  // a publisher without a lock file: the link's target decides
    int locked;
    do
        locked = ::flock(fd, LOCK_SH | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    ::close(fd);  // also lets go of a lock just taken
    return locked == 0;
}

}  // namespace

std::string VirtualPortDirectory::Path()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        return std::string(runtime) + "/hdmi-matrix/ports";
    return "/tmp/hdmi-matrix-" + std::to_string(::getuid()) + "/ports";
}

bool VirtualPortDirectory::Ensure()
{
    const std::string ports = Path();
    return MakeFolder(Parent(ports)) && MakeFolder(ports);
}

bool VirtualPortDirectory::IsTrusted()
{
    const std::string ports = Path();
    return IsPrivateFolder(Parent(ports)) && IsPrivateFolder(ports);
}

std::vector<std::string> VirtualPortDirectory::LivePorts()
{
    std::vector<std::string> names;
    if (!IsTrusted())
        return names;
    const std::string folder = Path();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.' || IsDeviceName(name))
            continue;
        const std::string link = folder + "/" + name;
        struct stat linkInfo {}, targetInfo {};
        // A link left behind by a simulator that crashed points at nothing, or
        // at a terminal that is no longer its.
        if (::lstat(link.c_str(), &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode)
            && ::stat(link.c_str(), &targetInfo) == 0 && S_ISCHR(targetInfo.st_mode) && !PublisherGone(folder, name))
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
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
    const auto live = LivePorts();
    if (std::find(live.begin(), live.end(), name) != live.end())
        return Path() + "/" + name;
    return device;
}
