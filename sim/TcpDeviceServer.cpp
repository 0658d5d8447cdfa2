#include "TcpDeviceServer.h"

#include "MatrixSimulator.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A close with a reset instead of the orderly end: what a client sees when a
// device server loses its serial side or is switched off.
void Reset(int fd)
{
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

}  // namespace

TcpDeviceServer::TcpDeviceServer(MatrixSimulator& simulator) : simulator_(simulator) {}

TcpDeviceServer::~TcpDeviceServer()
{
    Stop();
}

bool TcpDeviceServer::Start(std::uint16_t port, std::string* error)
{
    Stop();
    const auto fail = [&](const std::string& what) {
        if (error != nullptr)
            *error = what + ": " + std::strerror(errno);
        CloseFd(listen_);
        CloseFd(stopFd_);
        return false;
    };
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0)
        return fail("eventfd");
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_ < 0)
        return fail("socket");
    const int on = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail("cannot listen on 127.0.0.1:" + std::to_string(port));
    if (::listen(listen_, 4) != 0)
        return fail("listen");
    socklen_t length = sizeof address;
    if (::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail("getsockname");
    port_ = ntohs(address.sin_port);
    worker_ = std::thread(&TcpDeviceServer::Run, this);
    return true;
}

void TcpDeviceServer::Stop()
{
    if (worker_.joinable()) {
        const std::uint64_t one = 1;
        while (::write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        worker_.join();
    }
    CloseFd(listen_);
    CloseFd(stopFd_);
    port_ = 0;
}

void TcpDeviceServer::Run()
{
    // Bytes on their way, each direction with its own; a side is read only
    // while its bytes have gone out, so neither buffer grows past one read.
    std::string toLine;
    std::string toClient;
    for (;;) {
        const int client = client_;
        pollfd fds[] = {
            {stopFd_, POLLIN, 0},
            {listen_, POLLIN, 0},
            {client, static_cast<short>(toLine.empty() ? POLLIN : 0), 0},
            {line_, static_cast<short>((toClient.empty() ? POLLIN : 0) | (toLine.empty() ? 0 : POLLOUT)), 0},
        };
        if (client >= 0 && !toClient.empty())
            fds[2].events |= POLLOUT;
        if (::poll(fds, std::size(fds), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents & POLLIN)
            break;
        if (fds[1].revents & POLLIN)
            Accept();
        if (client < 0 || client != client_)
            continue;
        bool gone = false;
        const auto move = [&](int from, std::string& pending, bool fromSocket) {
            char buffer[4096];
            const ssize_t count = fromSocket ? ::recv(from, buffer, sizeof buffer, 0) : ::read(from, buffer, sizeof buffer);
            if (count > 0)
                pending.append(buffer, static_cast<std::size_t>(count));
            else if (count == 0 || (errno != EAGAIN && errno != EINTR))
                gone = true;
        };
        const auto flush = [&](int to, std::string& pending, bool toSocket) {
            const ssize_t count = toSocket ? ::send(to, pending.data(), pending.size(), MSG_NOSIGNAL)
                                           : ::write(to, pending.data(), pending.size());
            if (count > 0)
                pending.erase(0, static_cast<std::size_t>(count));
            else if (count < 0 && errno != EAGAIN && errno != EINTR)
                gone = true;
        };
        if (fds[2].revents & POLLIN)
            move(client, toLine, true);
        if (fds[3].revents & POLLIN)
            move(line_, toClient, false);
        if (!gone && !toLine.empty())
            flush(line_, toLine, false);
        if (!gone && !toClient.empty())
            flush(client, toClient, true);
        // The port's hang-up (the simulator stopped or pulled it) resets the
        // client; the client's own close lets go of the port.
        if ((fds[3].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[3].revents & POLLIN))
            gone = true;
        if ((fds[2].revents & (POLLHUP | POLLERR)) && !(fds[2].revents & POLLIN))
            gone = true;
        if (gone) {
            DropClient();
            toLine.clear();
            toClient.clear();
        }
    }
    DropClient();
}

void TcpDeviceServer::Accept()
{
    int socket;
    do
        socket = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    while (socket < 0 && errno == EINTR);
    if (socket < 0)
        return;
    if (client_ >= 0) {
        Reset(socket);  // one client at a time, as a device server in raw mode takes
        return;
    }
    // The serial side, opened the way a program opens a serial port; while the
    // simulator's port is gone there is nothing to connect the client to.
    const std::string path = simulator_.SlavePath();
    int line = path.empty() ? -1 : ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line >= 0 && ::ioctl(line, TIOCEXCL) != 0) {
        ::close(line);
        line = -1;
    }
    if (line < 0) {
        Reset(socket);
        return;
    }
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    line_ = line;
    client_ = socket;
}

void TcpDeviceServer::DropClient()
{
    const int client = client_.exchange(-1);
    if (client >= 0)
        Reset(client);
    if (line_ >= 0) {
        // Exclusive mode belongs to the terminal: cleared, so others may open it after us.
        ::ioctl(line_, TIOCNXCL);
        CloseFd(line_);
    }
}
