#include "PtyPort.h"

#include "LineSpeed.h"
#include "VirtualPortDirectory.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr std::string_view kLockSuffix = ".lock";

using Scope = VirtualPortDirectory::Scope;

std::string LinkPathOf(Scope scope, const std::string& name)
{
    return VirtualPortDirectory::Path(scope) + "/" + name;
}

std::string LockPathOf(Scope scope, const std::string& name)
{
    return VirtualPortDirectory::Path(scope) + "/." + name + std::string(kLockSuffix);
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);  // not retried on EINTR: on Linux the descriptor is gone either way
    fd = -1;
}

bool IoctlRetrying(int fd, unsigned long request, int* value)
{
    int result;
    do
        result = ::ioctl(fd, request, value);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

bool Exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool IsLink(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool PointsAtTerminal(const std::string& link)
{
    struct stat info {};
    return ::stat(link.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

// Locks the name's lock file without waiting; -1 when another publisher holds
// it (or it cannot be made). existed tells whether the file was there before.
int TakeLock(Scope scope, const std::string& name, bool* existed)
{
    const std::string path = LockPathOf(scope, name);
    *existed = Exists(path);
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return -1;
        int locked;
        do
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            CloseFd(fd);
            return -1;
        }
        // Its last holder may have removed the file between our open and our
        // lock; a lock on a removed file guards nothing, so take the new one.
        struct stat held {}, current {};
        if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &current) == 0 && held.st_ino == current.st_ino
            && held.st_dev == current.st_dev)
            return fd;
        CloseFd(fd);
    }
    return -1;
}

// Removes the lock file while still holding it, then lets go.
void DropLock(Scope scope, const std::string& name, int& fd)
{
    ::unlink(LockPathOf(scope, name).c_str());
    CloseFd(fd);
}

}  // namespace

PtyPort::~PtyPort()
{
    Close();
}

bool PtyPort::IsValidName(const std::string& name)
{
    if (name.empty() || name.size() > 32 || name[0] == '.')
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
                     || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

void PtyPort::RemoveStaleLinks(Scope scope)
{
    if (!VirtualPortDirectory::Ensure(scope))
        return;
    const std::string folder = VirtualPortDirectory::Path(scope);
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name.size() > 1 + kLockSuffix.size() && name[0] == '.' && name.ends_with(kLockSuffix))
                name = name.substr(1, name.size() - 1 - kLockSuffix.size());
            if (IsValidName(name))
                names.insert(name);
        }
        ::closedir(dir);
    }
    for (const std::string& name : names) {
        const std::string link = LinkPathOf(scope, name);
        if (!Exists(LockPathOf(scope, name))) {
            // Not published by a simulator: only a link to nothing is known to be stale.
            if (IsLink(link) && !PointsAtTerminal(link))
                ::unlink(link.c_str());
            continue;
        }
        bool existed = false;
        int lock = TakeLock(scope, name, &existed);
        if (lock < 0)
            continue;  // its publisher is alive
        if (IsLink(link))
            ::unlink(link.c_str());
        DropLock(scope, name, lock);
    }
}

bool PtyPort::Claim(const std::string& name)
{
    bool hadLock = false;
    int lock = TakeLock(scope_, name, &hadLock);
    if (lock < 0)
        return false;
    const std::string link = LinkPathOf(scope_, name);
    if (Exists(link)) {
        // With the lock in our hand a simulator's link is stale; anything else
        // is left alone unless it points at nothing.
        const bool stale = IsLink(link) && (hadLock || !PointsAtTerminal(link));
        if (!stale || ::unlink(link.c_str()) != 0) {
            DropLock(scope_, name, lock);
            return false;
        }
    }
    if (::symlink(slavePath_.c_str(), link.c_str()) != 0) {
        DropLock(scope_, name, lock);
        return false;
    }
    lock_ = lock;
    name_ = name;
    return true;
}

bool PtyPort::Fail(std::string* error, const std::string& what)
{
    if (error != nullptr)
        *error = what;
    Close();
    return false;
}

bool PtyPort::Open(const std::string& name, unsigned baud, std::string* error, const std::string& defaultPrefix)
{
    Close();
    if (!name.empty() && !IsValidName(name))
        return Fail(error, "not a usable port name: " + name);
    // A bare port name opens /dev's entry of that name where there is one.
    if (!name.empty() && VirtualPortDirectory::IsDeviceName(name))
        return Fail(error, "the port name " + name + " is taken: a program given it opens /dev/" + name + ", not this port");
    if (!VirtualPortDirectory::Ensure(scope_))
        return Fail(error, scope_ == Scope::System
                               ? "the system's port folder " + VirtualPortDirectory::Path(scope_)
                                     + " is missing, not this user's or open to others (the system unit makes it)"
                               : "the port folder " + VirtualPortDirectory::Path() + " cannot be made or is not private");
    RemoveStaleLinks(scope_);

    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char path[PATH_MAX];
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0
        || ::ptsname_r(master_, path, sizeof path) != 0)
        return Fail(error, std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
    slavePath_ = path;
    slave_ = OpenSlave();
    if (slave_ < 0)
        return Fail(error, slavePath_ + ": " + std::strerror(errno));
    if (scope_ == Scope::System && !ShareWithFolderGroup())
        return Fail(error, slavePath_ + ": cannot give it to the port folder's group: " + std::strerror(errno));

    // Raw 8N1: no echo, no line editing, no character translation either way.
    termios settings {};
    if (::tcgetattr(slave_, &settings) != 0)
        return Fail(error, std::string("tcgetattr: ") + std::strerror(errno));
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    if (::tcsetattr(slave_, TCSANOW, &settings) != 0 || !LineSpeed::Set(slave_, baud))
        return Fail(error, std::string("cannot set raw mode: ") + std::strerror(errno));

    const int flags = ::fcntl(master_, F_GETFL);
    if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0)
        return Fail(error, std::string("fcntl: ") + std::strerror(errno));

    // Who has the slave end open, counted from its opens and closes: inotify
    // reports every open that succeeded and every close of an opened file
    // (an open refused for exclusive mode reports nothing), and reading them
    // touches nothing on the line. Not the master's hang-up: it shows only
    // while no handle at all is open, the simulator's own included, and that
    // handle cannot be taken back under exclusive mode without lifting it.
    // Pseudo-terminals keep no line counts (TIOCGICOUNT), packet mode
    // (TIOCPKT) reports flushes and flow control but no opens, and /proc/*/fd
    // shows only the user's own processes, and an open only once its
    // descriptor is in place, after its event.
    // inotify merges an event into an equal one before it in the queue, so two
    // opens in a row would count as one; each open and close is also reported
    // to a watch on the node's folder, so the queue alternates between the two
    // watches and no two equal events meet, unless two programs open (or
    // close) the port at the very same moment on two processors.
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const std::string folder = slavePath_.substr(0, slavePath_.find_last_of('/'));
    constexpr std::uint32_t kOpensAndCloses = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;
    if (watch_ < 0 || (slaveWatch_ = ::inotify_add_watch(watch_, path, kOpensAndCloses)) < 0
        || ::inotify_add_watch(watch_, folder.c_str(), kOpensAndCloses | IN_ONLYDIR) < 0)
        return Fail(error, std::string("inotify: ") + std::strerror(errno));

    bool claimed = false;
    if (!name.empty())
        claimed = Claim(name);
    for (int n = 0; name.empty() && !claimed && n < kMaxDefaultNames; ++n) {
        const std::string candidate = defaultPrefix + std::to_string(n);
        claimed = !VirtualPortDirectory::IsDeviceName(candidate) && Claim(candidate);
    }
    if (!claimed)
        return Fail(error, name.empty() ? "no free port name" : "the port name " + name + " is in use");
    return true;
}

void PtyPort::Close()
{
    if (lock_ >= 0) {
        ::unlink(LinkPath().c_str());
        DropLock(scope_, name_, lock_);
    }
    CloseFd(watch_);
    CloseFd(slave_);
    CloseFd(master_);
    slaveWatch_ = -1;
    openers_ = 0;
    name_.clear();
    slavePath_.clear();
}

std::string PtyPort::LinkPath() const
{
    return name_.empty() ? std::string() : LinkPathOf(scope_, name_);
}

bool PtyPort::ShareWithFolderGroup() const
{
    // A port in the system's folder is for every member of the folder's group
    // (dialout), as a serial device is: the terminal gets that group, read and write.
    struct stat folder {};
    return ::stat(VirtualPortDirectory::Path(scope_).c_str(), &folder) == 0
        && ::fchown(slave_, static_cast<uid_t>(-1), folder.st_gid) == 0 && ::fchmod(slave_, 0660) == 0;
}

int PtyPort::OpenSlave() const
{
    return OpenRetrying(slavePath_.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
}

void PtyPort::FollowOpeners()
{
    if (watch_ < 0)
        return;
    bool lastClose = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(watch_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;  // EAGAIN: all read
        for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(count);) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            at += sizeof event + event.len;
            // The folder's copy, another terminal in it, or an overflow (wd -1),
            // which a queue of 16384 events read at every wake-up never reaches.
            if (event.wd != slaveWatch_)
                continue;
            if (event.mask & IN_OPEN)
                ++openers_;
            if ((event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) && openers_ > 0 && --openers_ == 0)
                lastClose = true;
        }
    }
    // A real port forgets its exclusive mode and its unread bytes at the last
    // close; a pseudo-terminal keeps both while the master lives. The close is
    // reported just before the program lets go. A program that opened the port
    // again before the simulator read of the close finds it as it was left, as
    // if the two had overlapped: what is now set is that program's.
    if (lastClose && openers_ == 0) {
        IoctlRetrying(slave_, TIOCNXCL, nullptr);
        DiscardUnread();
    }
}

bool PtyPort::HasPeer()
{
    FollowOpeners();
    return openers_ > 0;
}

unsigned PtyPort::Baud() const
{
    // The master's line settings are the slave end's, where the panel sets them.
    return master_ >= 0 ? LineSpeed::Read(master_) : 0;
}

void PtyPort::DiscardUnread()
{
    if (slave_ >= 0)
        ::tcflush(slave_, TCIFLUSH);
}
