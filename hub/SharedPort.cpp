#include "SharedPort.h"

#include "HubLog.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using Clock = CommandReader::Clock;

// The clients' own line speed; the hub's line has its own, so this is only
// where a client starts from.
constexpr unsigned kClientBaud = 115200;

timespec Until(Clock::time_point when)
{
    const auto ns = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(when - Clock::now()).count());
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

SharedPort::SharedPort(MatrixLink& link, VirtualPortDirectory::Scope scope) : link_(link), port_(scope)
{
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

SharedPort::~SharedPort()
{
    Close();
    if (stopFd_ >= 0)
        ::close(stopFd_);
}

bool SharedPort::Open(const std::string& name, std::string& error)
{
    Close();
    if (stopFd_ < 0) {
        error = "eventfd failed";
        return false;
    }
    {
        std::lock_guard hold(lock_);
        if (!port_.Open(name, kClientBaud, &error, kDefaultPrefix))
            return false;
    }
    reader_ = CommandReader();
    link_.OnBytes([this](std::span<const std::uint8_t> bytes) { Deliver(bytes); });
    listening_ = true;
    worker_ = std::jthread([this](std::stop_token stop) { Run(stop); });
    return true;
}

void SharedPort::Close()
{
    if (listening_)
        link_.OnBytes(nullptr);
    listening_ = false;
    if (worker_.joinable()) {
        worker_.request_stop();
        const std::uint64_t one = 1;
        while (::write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        worker_.join();
        std::uint64_t count = 0;
        while (::read(stopFd_, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }
    std::lock_guard hold(lock_);
    port_.Close();
}

std::string SharedPort::Name() const
{
    std::lock_guard hold(lock_);
    return port_.Name();
}

void SharedPort::Deliver(std::span<const std::uint8_t> bytes)
{
    std::lock_guard hold(lock_);
    if (!port_.IsOpen() || !port_.HasPeer())
        return;
    while (!bytes.empty()) {
        const ssize_t done = ::write(port_.MasterFd(), bytes.data(), bytes.size());
        if (done > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(done));
        } else if (!(done < 0 && errno == EINTR)) {
            // A client that does not read loses what does not fit, as bytes
            // sent down a cable to a reader that is not listening; the link
            // never waits for it.
            return;
        }
    }
}

void SharedPort::Run(std::stop_token stop)
{
    int master = -1;
    int watch = -1;
    {
        std::lock_guard hold(lock_);
        master = port_.MasterFd();
        watch = port_.WatchFd();
    }
    while (!stop.stop_requested()) {
        pollfd fds[] = {{stopFd_, POLLIN, 0}, {master, POLLIN, 0}, {watch, POLLIN, 0}};
        const Clock::time_point drop = reader_.DropTime();
        const timespec wait = Until(drop);
        if (::ppoll(fds, std::size(fds), drop == Clock::time_point::max() ? nullptr : &wait, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            HubLog::Line(std::string("sharing: the port cannot be watched: ") + std::strerror(errno));
            return;
        }
        if (fds[0].revents & POLLIN)
            return;
        reader_.DropIdle(Clock::now());
        if (fds[2].revents & POLLIN) {
            std::lock_guard hold(lock_);
            port_.FollowOpeners();
        }
        if (!(fds[1].revents & POLLIN))
            continue;
        std::uint8_t buffer[1024];
        const ssize_t count = ::read(master, buffer, sizeof buffer);
        if (count <= 0)
            continue;  // EAGAIN, or EIO for a moment while nobody holds the slave end
        for (const ReceivedCommand& command : reader_.Feed({buffer, static_cast<std::size_t>(count)}, Clock::now()))
            Forward(command);
    }
}

void SharedPort::Forward(const ReceivedCommand& command)
{
    // A command too long for the device's reader would reach it cut short,
    // and a cut command may mean something else: it is not passed on.
    if (command.tooLong)
        return;
    LinkJob job;
    job.request.commands = {command.text};
    job.request.confirmation = Confirmation::Reply;
    // The client reads the device's answer itself; the hub only passes the command on.
    job.confirm = false;
    job.refreshSoon = command.kind == CommandKind::Set;
    // The client hears the device's answer, or, with the line down, nothing, as from a device that is off.
    link_.Submit(std::move(job), [](JobResult) {});
}
