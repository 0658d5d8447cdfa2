#include "SharedPort.h"

#include "DeviceRequests.h"
#include "HubLog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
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

// The bytes for the log: printable ASCII as it is, the rest as \xNN, cut short.
std::string Printable(std::string_view bytes)
{
    constexpr std::size_t kLimit = 80;
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < kLimit; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += static_cast<char>(byte);
        } else {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02X", byte);
            out += code;
        }
    }
    if (bytes.size() > kLimit)
        out += "...";
    return out;
}

}  // namespace

struct SharedPort::Flow {
    Flow() : wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Flow()
    {
        if (wake >= 0)
            ::close(wake);
    }
    void Left()
    {
        --inFlight;
        const std::uint64_t one = 1;
        while (::write(wake, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    std::atomic<std::size_t> inFlight{0};
    int wake = -1;
};

SharedPort::SharedPort(MatrixLink& link, VirtualPortDirectory::Scope scope)
    : link_(link), port_(scope), flow_(std::make_shared<Flow>())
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
    if (stopFd_ < 0 || flow_->wake < 0) {
        error = "eventfd failed";
        return false;
    }
    {
        std::lock_guard hold(lock_);
        if (!port_.Open(name, kClientBaud, &error, kDefaultPrefix))
            return false;
    }
    reader_ = CommandReader();
    waiting_.clear();
    worker_ = std::jthread([this](std::stop_token stop) { Run(stop); });
    return true;
}

void SharedPort::Close()
{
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
    Clock::time_point retry = Clock::time_point::max();
    // The reader's clock stands still while the port is not read: the client
    // cannot finish a command cut at the end of a read then, so it is not idle.
    Clock::duration held{};
    std::optional<Clock::time_point> heldSince;
    while (!stop.stop_requested()) {
        // The port is read only once every command read so far is in the link's queue.
        const bool reading = waiting_.empty();
        if (!reading && !heldSince) {
            heldSince = Clock::now();
        } else if (reading && heldSince) {
            held += Clock::now() - *heldSince;
            heldSince.reset();
        }
        pollfd fds[] = {{stopFd_, POLLIN, 0},
                        {master, static_cast<short>(reading ? POLLIN : 0), 0},
                        {watch, POLLIN, 0},
                        {flow_->wake, POLLIN, 0}};
        const Clock::time_point dropTime = reader_.DropTime();
        const Clock::time_point until =
            std::min(reading && dropTime != Clock::time_point::max() ? dropTime + held : Clock::time_point::max(), retry);
        const timespec wait = Until(until);
        if (::ppoll(fds, std::size(fds), until == Clock::time_point::max() ? nullptr : &wait, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            HubLog::Line(std::string("sharing: the port cannot be watched: ") + std::strerror(errno));
            return;
        }
        if (fds[0].revents & POLLIN)
            return;
        if (fds[3].revents & POLLIN) {
            std::uint64_t count = 0;
            while (::read(flow_->wake, &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        if (fds[2].revents & POLLIN) {
            std::lock_guard hold(lock_);
            port_.FollowOpeners();
        }
        bool received = false;
        if (fds[1].revents & POLLIN) {
            std::uint8_t buffer[1024];
            const ssize_t count = ::read(master, buffer, sizeof buffer);
            // Nothing on EAGAIN, or on EIO for a moment while nobody holds the slave end.
            if (count > 0) {
                received = true;
                for (ReceivedCommand& command :
                     reader_.Feed({buffer, static_cast<std::size_t>(count)}, Clock::now() - held))
                    waiting_.push_back(std::move(command));
            }
        }
        if (reading && !received)
            reader_.DropIdle(Clock::now() - held);
        // Turned away with none of its own in the queue, the client tries again
        // shortly; with some there, as soon as one of them leaves.
        const bool busy = HandOn();
        retry = busy && flow_->inFlight.load() == 0 ? Clock::now() + kBusyRetry : Clock::time_point::max();
    }
}

bool SharedPort::HandOn()
{
    while (!waiting_.empty() && flow_->inFlight.load() < kInFlightLimit) {
        const Handed handed = Forward(waiting_.front());
        if (handed == Handed::Busy)
            return true;
        waiting_.pop_front();
    }
    return false;
}

SharedPort::Handed SharedPort::Forward(const ReceivedCommand& command)
{
    // A command too long for the device's reader would reach it cut short,
    // and a cut command may mean something else: it is not passed on.
    if (command.tooLong) {
        HubLog::Line("sharing: a client's command was not passed on (it is longer than "
                     + std::to_string(CommandReader::kMaxCommand) + " bytes): " + Printable(command.text));
        return Handed::Dropped;
    }
    // The same rule as the API's free command: what the device would read as
    // more than this one command never reaches it.
    if (auto fault = DeviceRequests::CommandFault(command.text)) {
        HubLog::Line("sharing: a client's command was not passed on (it " + *fault + "): " + Printable(command.text));
        return Handed::Dropped;
    }
    if (auto held = gate_ ? gate_(command.text) : std::nullopt) {
        HubLog::Line("sharing: a client's command was not passed on (" + *held + "): " + Printable(command.text));
        return Handed::Dropped;
    }
    LinkJob job;
    job.request.commands = {command.text};
    job.request.confirmation = Confirmation::Reply;
    // The client reads the device's answer itself; the hub only passes the command on.
    job.confirm = false;
    job.refreshSoon = command.kind == CommandKind::Set;
    // The client hears the device's answer, or, with the line down, nothing, as from a device that is off.
    auto busy = std::make_shared<std::atomic<bool>>(false);
    ++flow_->inFlight;
    link_.Submit(std::move(job), [flow = flow_, busy](RequestResult result) {
        if (result.busy)
            busy->store(true);
        flow->Left();
    });
    // The link turns a job away at once, within Submit.
    return busy->load() ? Handed::Busy : Handed::Queued;
}
