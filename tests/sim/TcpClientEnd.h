#pragma once
// A TCP client for the tests of the simulator's TCP side: connects to a port
// on 127.0.0.1, writes, reads with time limits and tells a reset or close.

#include "FrameBytes.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

class TcpClientEnd {
public:
    using Ms = std::chrono::milliseconds;

    explicit TcpClientEnd(std::uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            Close();
    }
    ~TcpClientEnd() { Close(); }
    TcpClientEnd(const TcpClientEnd&) = delete;
    TcpClientEnd& operator=(const TcpClientEnd&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    bool Write(std::string_view text)
    {
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }

    // Reads until count bytes are in, the peer ends the connection or the time is up.
    Bytes Read(std::size_t count, Ms timeout = Ms(3000))
    {
        Bytes bytes;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (bytes.size() < count && !ended_) {
            const auto left = std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                break;
            pollfd fd{fd_, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left)) <= 0)
                continue;
            std::uint8_t buffer[4096];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) {
                ended_ = true;
                reset_ = got < 0 && errno == ECONNRESET;
                break;
            }
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        return bytes;
    }

    // Reads until the bytes hold the text, the peer ends the connection or the time is up.
    Bytes ReadUntil(std::string_view text, Ms timeout = Ms(3000))
    {
        Bytes bytes;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()).find(text)
                   == std::string_view::npos
               && !ended_ && std::chrono::steady_clock::now() < deadline) {
            const Bytes more = Read(1, std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now()));
            bytes.insert(bytes.end(), more.begin(), more.end());
        }
        return bytes;
    }

    // Waits until the peer ends the connection; true when it did. Bytes before the end are dropped.
    bool WaitForEnd(Ms timeout = Ms(3000))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!ended_ && std::chrono::steady_clock::now() < deadline)
            Read(1 << 20, std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now()));
        return ended_;
    }
    bool WasReset() const { return reset_; }

private:
    int fd_ = -1;
    bool ended_ = false;
    bool reset_ = false;
};
