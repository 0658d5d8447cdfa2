/*
 * Opens a non-blocking terminal master and moves bytes through it under time limits. Write and
 * Read try the system call first and sleep in WaitFor when it makes no progress. Each fixes its
 * deadline at entry, so retries do not stretch the limit. The object owns one descriptor, used
 * without a lock, and a test should check Valid() before relying on it.
 */
#pragma once
// A pseudo-terminal standing in for the serial line: the channel opens the
// slave path, the test plays the device on the master side.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

class PtyPair {
public:
    PtyPair()
    {
        // Without O_NONBLOCK a full or empty terminal would block inside write or read, and the
        // time limits would not hold.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        char name[128] = {};
        // The slave cannot be opened before grantpt and unlockpt; a failure at any step leaves the
        // path empty, which Valid() reports.
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0
            && ::ptsname_r(master_, name, sizeof name) == 0)
            slavePath_ = name;
    }
    ~PtyPair() { Close(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Valid() const { return master_ >= 0 && !slavePath_.empty(); }
    const std::string& SlavePath() const { return slavePath_; }
    int Master() const { return master_; }

    // Closing the master hangs the slave up, as a pulled adapter would.
    void Close()
    {
        if (master_ >= 0)
            ::close(master_);
        // Lets the destructor run after an explicit Close without closing the descriptor number
        // twice.
        master_ = -1;
    }

    // Writes everything, waiting for room; false when the time runs out.
    bool Write(const std::string& bytes, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        return Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), limit);
    }

    bool Write(const std::uint8_t* bytes, std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::size_t done = 0;
        while (done < count) {
            const ssize_t written = ::write(master_, bytes + done, count - done);
            if (written > 0) {
                done += static_cast<std::size_t>(written);
                continue;
            }
            if (written < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (!WaitFor(POLLOUT, deadline))
                return false;
        }
        return true;
    }

    // Reads until `count` bytes came or the time ran out.
    std::string Read(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string bytes;
        char chunk[4096];
        while (bytes.size() < count) {
            const ssize_t got = ::read(master_, chunk, sizeof chunk);
            if (got > 0) {
                // Keeps the whole chunk, so the result can exceed `count`: asked for 3 bytes with
                // 10 waiting, it can return all 10.
                bytes.append(chunk, static_cast<std::size_t>(got));
                continue;
            }
            // On Linux, reading a master whose slave has closed fails with EIO; the bytes gathered
            // so far are still returned.
            if (got < 0 && errno != EAGAIN && errno != EINTR)
                break;
            if (!WaitFor(POLLIN, deadline))
                break;
        }
        return bytes;
    }

    // Bytes the master can read right now.
    std::string ReadNow()
    {
        std::string bytes;
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::read(master_, chunk, sizeof chunk);
            if (got > 0)
                bytes.append(chunk, static_cast<std::size_t>(got));
            else if (got < 0 && errno == EINTR)
                continue;
            else
                return bytes;
        }
    }

private:
    bool WaitFor(short events, std::chrono::steady_clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Under a millisecond rounds down to 0 and counts as expired. A negative timeout must not
        // reach poll, which would then wait without end.
        if (left.count() <= 0)
            return false;
        pollfd fd{master_, events, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        // True means "try the call again": a signal also gives true, and the caller's loop comes
        // back here with the same deadline.
        return ready > 0 || (ready < 0 && errno == EINTR);
    }

    int master_ = -1;
    std::string slavePath_;
};
