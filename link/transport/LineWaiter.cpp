/*
 * Waits on a line descriptor through epoll or poll, with an eventfd beside it as the wake. Ensure
 * must have made both handles before Watch or WaitWatched can work. Wake adds to the eventfd's
 * counter and only ResetWake reads it back, so a wake stays pending and ends each later wait that
 * includes it. A wait interrupted by a signal resumes with only the time it has left.
 */
#include "LineWaiter.h"

#include <cerrno>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int PollRetrying(pollfd* fds, nfds_t count, int timeoutMs)
{
    const auto start = Clock::now();
    for (;;) {
        const int ready = ::poll(fds, count, LineWaiter::Remaining(timeoutMs, start));
        if (ready >= 0 || errno != EINTR)
            return ready;
    }
}

}  // namespace

LineWaiter::LineWaiter()
{
    Ensure();
}

LineWaiter::~LineWaiter()
{
    if (epollFd_ >= 0)
        ::close(epollFd_);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

bool LineWaiter::Ensure()
{
    // Each handle is made only when missing, so a later call can complete what an earlier one
    // could not.
    if (wakeFd_ < 0)
        wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ >= 0 && epollFd_ < 0) {
        epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.fd = wakeFd_;
        // A set without the wake in it could not be woken, so it is closed again and Ready stays
        // false. The errno of epoll_ctl is put back because close may change it.
        if (epollFd_ >= 0 && ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &wake) != 0) {
            const int saved = errno;
            ::close(epollFd_);
            epollFd_ = -1;
            errno = saved;
        }
    }
    return Ready();
}

bool LineWaiter::Watch(int fd, std::uint32_t events)
{
    epoll_event line{};
    line.events = events;
    line.data.fd = fd;
    return ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &line) == 0;
}

void LineWaiter::Unwatch(int fd)
{
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);  // fails harmlessly after a hang-up
}

int LineWaiter::WaitWatched(std::uint32_t& lineEvents, bool& woken, int timeoutMs) const
{
    lineEvents = 0;
    woken = false;
    epoll_event ready[2]{};
    const auto start = Clock::now();
    int count = 0;
    do {
        count = ::epoll_wait(epollFd_, ready, 2, Remaining(timeoutMs, start));
    } while (count < 0 && errno == EINTR);
    for (int i = 0; i < count; ++i) {
        if (ready[i].data.fd == wakeFd_)
            woken = true;
        else
            lineEvents |= ready[i].events;
    }
    return count;
}

int LineWaiter::Poll(int fd, short events, int timeoutMs, bool wakeable, short& revents, bool& woken) const
{
    pollfd fds[2] = {{fd, events, 0}, {wakeFd_, POLLIN, 0}};
    // Without wakeable only the first entry is polled, and the wake's revents keeps its initial 0.
    const int ready = PollRetrying(fds, wakeable ? 2 : 1, timeoutMs);
    revents = fds[0].revents;
    woken = wakeable && (fds[1].revents & POLLIN) != 0;
    return ready;
}

bool LineWaiter::WaitWake(int timeoutMs) const
{
    pollfd wake{wakeFd_, POLLIN, 0};
    return PollRetrying(&wake, 1, timeoutMs) > 0;
}

void LineWaiter::Wake() const
{
    const std::uint64_t one = 1;
    // EAGAIN means the counter is full, which is as awake as it gets.
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void LineWaiter::ResetWake() const
{
    std::uint64_t count = 0;
    while (::read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

int LineWaiter::Remaining(int timeoutMs, Clock::time_point start)
{
    if (timeoutMs < 0)
        return -1;
    // Time spent is cut to whole milliseconds: of 100 ms with 30.9 ms gone, 70 remain, so rounding
    // does not shorten the wait.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return spent >= timeoutMs ? 0 : timeoutMs - static_cast<int>(spent);
}
