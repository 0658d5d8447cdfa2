#pragma once
// Helpers for the simulator tests: a private port folder per test, the panel's
// end of the line opened with plain POSIX calls, and decoding through the
// panel's own reply parser.

#include "DeviceSnapshot.h"
#include "FrameBytes.h"
#include "MatrixState.h"
#include "ReceiveStreamParser.h"
#include "RuntimeFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace simtest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

inline std::string AsText(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

using ::RuntimeFolder;

// The panel's end of the line: the published port, opened and set up the way
// a serial port is (raw 8N1, a baud rate).
class PanelEnd {
public:
    explicit PanelEnd(const std::string& path, speed_t speed = B921600)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            return;
        termios settings{};
        ::tcgetattr(fd_, &settings);
        ::cfmakeraw(&settings);
        settings.c_cflag |= CLOCAL | CREAD;
        ::cfsetspeed(&settings, speed);
        ::tcsetattr(fd_, TCSANOW, &settings);
    }
    ~PanelEnd() { Close(); }
    PanelEnd(const PanelEnd&) = delete;
    PanelEnd& operator=(const PanelEnd&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    // Writes all of it, waiting for room while the device reads.
    void Write(std::string_view text)
    {
        while (!text.empty()) {
            const ssize_t count = ::write(fd_, text.data(), text.size());
            if (count > 0) {
                text.remove_prefix(static_cast<std::size_t>(count));
                continue;
            }
            ASSERT_TRUE(count < 0 && (errno == EAGAIN || errno == EINTR)) << std::strerror(errno);
            pollfd fd{fd_, POLLOUT, 0};
            ASSERT_GE(::poll(&fd, 1, 3000), 0);
            ASSERT_TRUE(fd.revents & POLLOUT) << "the device reads nothing";
        }
    }

    // Reads until count bytes are in or the time is up.
    Bytes Read(std::size_t count, Ms timeout = 3000ms) { return ReadWhile([&](const Bytes& b) { return b.size() < count; }, timeout); }

    // Reads until the bytes hold the given text or the time is up.
    Bytes ReadUntil(std::string_view text, Ms timeout = 3000ms)
    {
        return ReadWhile([&](const Bytes& b) { return AsText(b).find(text) == std::string::npos; }, timeout);
    }

    // Everything that arrives within the given time.
    Bytes ReadFor(Ms time)
    {
        return ReadWhile([](const Bytes&) { return true; }, time);
    }

    // What has arrived or arrives until the line has been quiet for the given time.
    Bytes ReadUntilQuiet(Ms quiet, Ms timeout = 5000ms)
    {
        Bytes all;
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            const Bytes more = ReadFor(quiet);
            if (more.empty())
                break;
            all.insert(all.end(), more.begin(), more.end());
        }
        return all;
    }

    // Waits until something can be read, reading nothing; true when it can.
    bool WaitReadable(Ms timeout = 3000ms)
    {
        pollfd fd{fd_, POLLIN, 0};
        int ready;
        do
            ready = ::poll(&fd, 1, static_cast<int>(timeout.count()));
        while (ready < 0 && errno == EINTR);
        return ready > 0 && (fd.revents & POLLIN);
    }

    // Waits for a hang-up of the line; true when it came.
    bool WaitForHangup(Ms timeout = 3000ms)
    {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            pollfd fd{fd_, POLLIN, 0};
            const int left = static_cast<int>(std::chrono::duration_cast<Ms>(deadline - Clock::now()).count());
            if (::poll(&fd, 1, std::max(left, 0)) <= 0)
                continue;
            if (fd.revents & (POLLHUP | POLLERR))
                return true;
            std::uint8_t buffer[256];
            const ssize_t count = ::read(fd_, buffer, sizeof buffer);
            if (count == 0 || (count < 0 && errno == EIO))
                return true;
        }
        return false;
    }

private:
    template <typename More>
    Bytes ReadWhile(More more, Ms timeout)
    {
        Bytes bytes;
        const auto deadline = Clock::now() + timeout;
        while (more(bytes)) {
            const auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            pollfd fd{fd_, POLLIN, 0};
            const int ready = ::poll(&fd, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0 || !(fd.revents & POLLIN))
                break;
            std::uint8_t buffer[4096];
            const ssize_t count = ::read(fd_, buffer, sizeof buffer);
            if (count <= 0)
                break;
            bytes.insert(bytes.end(), buffer, buffer + count);
        }
        return bytes;
    }

    int fd_ = -1;
};

// Takes from the calling thread (only) the right to open a terminal that
// another program holds exclusively, which root has; false when it cannot.
inline bool WithoutExclusiveOverride()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    data[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective &= ~CAP_TO_MASK(CAP_SYS_ADMIN);
    return ::syscall(SYS_capset, &header, data) == 0;
}

// What the reply parser makes of one received chunk, as the panel reads it.
struct Decoded {
    DeviceSnapshot snapshot;
    std::vector<DataKind> kinds;

    explicit Decoded(const Bytes& chunk)
    {
        snapshot.edid.fill(EdidEntry{});
        kinds = ReceiveStreamParser(snapshot).Parse(chunk).kinds;
    }
    bool Has(DataKind kind) const { return std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); }
    bool Routing() const { return Has(DataKind::Routing); }
    bool Edid() const { return Has(DataKind::Edid); }
    bool Net() const { return Has(DataKind::Net); }
    bool Name() const { return Has(DataKind::Name); }
    bool SameEdid(const MatrixState& state) const { return snapshot.edid == state.edid; }
};

// The device's frames, built here by hand from the wire format: the data after
// payload byte 0, which the device fills with its address 0x80.
inline Bytes NetFrameOf(const MatrixState& s)
{
    const auto record = s.net.ToBytes();
    Bytes payload{0x80};
    payload.insert(payload.end(), record.begin(), record.end());
    return Frame(1, payload);
}

inline Bytes RoutingFrameOf(const MatrixState& s)
{
    Bytes payload{0x80};
    payload.insert(payload.end(), s.routing.begin(), s.routing.end());
    return Frame(2, payload);
}

inline Bytes EdidFrameOf(const MatrixState& s)
{
    Bytes payload{0x80};
    for (const EdidEntry& entry : s.edid) {
        payload.push_back(entry.mode);
        payload.push_back(entry.options);
    }
    return Frame(3, payload);
}

// "\r\n<request>\r\n" and each frame after the marker on a line of its own.
inline Bytes ExpectedStatusReply(std::string_view request, const MatrixState& s)
{
    Bytes out = Text("\r\n" + std::string(request) + "\r\n");
    const auto line = [&](const Bytes& frame) { out = Join({out, Marker(), frame, Text("\r\n")}); };
    if (request == "#upper:80/00" || request == "#upper:80/100")
        line(NetFrameOf(s));
    if (request == "#upper:80/00" || request == "#upper:80/200")
        line(RoutingFrameOf(s));
    if (request == "#upper:80/00" || request == "#upper:80/300")
        line(EdidFrameOf(s));
    return out;
}

}  // namespace simtest
