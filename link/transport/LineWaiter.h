#pragma once
// The waits every serial layer needs: its line descriptor, watched
// edge-triggered, beside an eventfd that another thread raises to end a wait
// early. The waiter owns the eventfd and the epoll set for its whole life; the
// line descriptor stays its caller's.

#include <chrono>
#include <cstdint>

class LineWaiter {
public:
    LineWaiter();
    ~LineWaiter();
    LineWaiter(const LineWaiter&) = delete;
    LineWaiter& operator=(const LineWaiter&) = delete;

    // Makes whichever handle is missing; true once both exist. errno says why not.
    bool Ensure();
    bool Ready() const { return wakeFd_ >= 0 && epollFd_ >= 0; }

    // Adds or drops the line descriptor in the epoll set.
    bool Watch(int fd, std::uint32_t events);
    void Unwatch(int fd);

    // Waits for the watched line or the wake. -1 failed (errno), 0 timed out,
    // otherwise events came: lineEvents holds the line's, woken the wake.
    int WaitWatched(std::uint32_t& lineEvents, bool& woken, int timeoutMs) const;
    // poll() of fd for events, and of the wake too when wakeable. Returns as
    // WaitWatched does, with fd's revents.
    int Poll(int fd, short events, int timeoutMs, bool wakeable, short& revents, bool& woken) const;
    // True when the wake came within the time.
    bool WaitWake(int timeoutMs) const;
    void Wake() const;
    void ResetWake() const;

    // What is left of a wait of timeoutMs that began at start; -1 stays "forever".
    static int Remaining(int timeoutMs, std::chrono::steady_clock::time_point start);

private:
    int wakeFd_ = -1;   // eventfd
    int epollFd_ = -1;  // the line (added by Watch) and wakeFd_
};
