/*
 * Carries the serial-device interface over a TCP connection to a device server: bytes go straight
 * to a non-blocking socket, while line settings are only stored. Opening parses the name, tries
 * the resolved addresses in turn and puts the socket under an edge-triggered watch. Event waits
 * use that watch and read or write waits poll the socket, both through one waiter that also
 * carries the wake. Whichever call finds the connection gone sets a shared hang-up flag, which
 * changes later event waits, modem status and draining until the port is closed or reopened.
 */
#include "TcpSerialDevice.h"

#include "PlainNumber.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

void CloseKeepingErrno(int fd)
{
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// Errors after which the connection is of no more use.
bool IsConnectionGone(int error)
{
    return error == ECONNRESET || error == EPIPE || error == ENOTCONN || error == ETIMEDOUT
        || error == EHOSTUNREACH || error == ENETUNREACH;
}

void SetOption(int fd, int level, int name, int value)
{
    ::setsockopt(fd, level, name, &value, sizeof value);
}

}  // namespace

bool TcpSerialDevice::IsTcpName(std::string_view name)
{
    return name.starts_with(kScheme);
}

std::optional<TcpSerialDevice::Endpoint> TcpSerialDevice::ParseName(std::string_view name)
{
    if (!IsTcpName(name))
        return std::nullopt;
    name.remove_prefix(kScheme.size());
    // The last colon splits off the port, so colons inside a bracketed address stay with the host:
    // after the scheme, "[::1]:4001" gives "::1" and 4001, while "::1:4001" leaves the host "::1"
    // without brackets and is refused.
    const std::size_t colon = name.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string_view host = name.substr(0, colon);
    const std::string_view port = name.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find_first_of("[]:") != std::string_view::npos)
        return std::nullopt;  // an IPv6 address needs its brackets
    if (host.empty() || host.find_first_of("/ \t@") != std::string_view::npos)
        return std::nullopt;
    // Port 0 is refused, and the upper bound keeps the cast to 16 bits from cutting the number.
    const std::optional<int> value = PlainNumber::Parse(port, 1, 65535);
    if (!value)
        return std::nullopt;
    return Endpoint{std::string(host), static_cast<std::uint16_t>(*value)};
}

TcpSerialDevice::TcpSerialDevice() = default;

TcpSerialDevice::~TcpSerialDevice()
{
    Close();
}

bool TcpSerialDevice::Open(const std::string& path)
{
    if (IsOpen()) {
        errno = EBUSY;
        return false;
    }
    if (!waiter_.Ready()) {
        errno = EMFILE;
        return false;
    }
    const std::optional<Endpoint> endpoint = ParseName(path);
    if (!endpoint) {
        errno = EINVAL;
        return false;
    }
    // A wake lasts until it is reset, so one left from earlier would end the wait for the
    // connection at once.
    ResetWake();
    return Connect(*endpoint);
}

bool TcpSerialDevice::Connect(const Endpoint& endpoint)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (::getaddrinfo(endpoint.host.c_str(), std::to_string(endpoint.port).c_str(), &hints, &found) != 0
        || found == nullptr) {
        // getaddrinfo reports failure through its own return codes, so errno is set here for
        // callers that look there for the reason.
        errno = EHOSTUNREACH;
        return false;
    }
    int error = ECONNREFUSED;
    int fd = -1;
    // Taken once before the loop, so all addresses share one time limit: a slow address leaves
    // less for the next.
    const auto start = Clock::now();
    for (const addrinfo* address = found; address != nullptr && fd < 0; address = address->ai_next) {
        fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        int result = ::connect(fd, address->ai_addr, address->ai_addrlen);
        // A non-blocking connect usually stops here with EINPROGRESS. The socket turning writable
        // then tells only that the attempt is over; SO_ERROR tells whether it succeeded.
        if (result != 0 && errno == EINPROGRESS) {
            short revents = 0;
            bool woken = false;
            const int left = LineWaiter::Remaining(kConnectTimeoutMs, start);
            const int ready = waiter_.Poll(fd, POLLOUT, left, true, revents, woken);
            if (ready > 0 && woken) {
                errno = EINTR;  // woken: the caller wants the open to end
            } else if (ready > 0) {
                int soError = 0;
                socklen_t length = sizeof soError;
                result = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) == 0 && soError == 0 ? 0 : -1;
                errno = soError != 0 ? soError : errno;
            } else if (ready == 0) {
                errno = ETIMEDOUT;
            }
        }
        if (result != 0) {
            // Saved before close can change errno; the last address tried gives the reason. After
            // a wake the remaining addresses are skipped, since trying them would ignore the
            // request to end the open.
            error = errno;
            ::close(fd);
            fd = -1;
            if (error == EINTR)
                break;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        errno = error;
        return false;
    }
    // Commands are short and should leave at once, not wait for more bytes.
    SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    // A device server that vanished without a reset is found out in time even
    // while nothing is sent.
    SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    // After 10 idle seconds a probe goes out, then one every 5 seconds, and 3 without an answer
    // end the connection: about 10 + 3 * 5 = 25 seconds after the last traffic.
    SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, 10);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, 5);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, 3);
    // Edge-triggered: every arrival is one event even while older bytes stay queued.
    if (!waiter_.Watch(fd, EPOLLIN | EPOLLRDHUP | EPOLLET)) {
        CloseKeepingErrno(fd);
        return false;
    }
    hungUp_ = false;
    ResetWake();
    // Set last, so IsOpen turns true only once the watch is in place and the old hang-up flag and
    // wake are cleared.
    fd_ = fd;
    return true;
}

void TcpSerialDevice::Close()
{
    // The exchange hands the descriptor to one caller only, so a second Close, such as the
    // destructor's, finds -1 and does not close it again.
    const int fd = fd_.exchange(-1);
    if (fd < 0)
        return;
    waiter_.Unwatch(fd);
    ::close(fd);
    hungUp_ = false;
    ResetWake();
}

bool TcpSerialDevice::IsOpen() const
{
    return fd_ >= 0;
}

bool TcpSerialDevice::IsHungUp() const
{
    return hungUp_;
}

int TcpSerialDevice::Handle() const
{
    return fd_;
}

bool TcpSerialDevice::SetRawMode()
{
    if (!IsOpen()) {
        errno = EBADF;
        return false;
    }
    return true;  // a raw TCP connection carries bytes as they are
}

bool TcpSerialDevice::GetLineSettings(LineSettings& settings)
{
    if (!IsOpen()) {
        errno = EBADF;
        return false;
    }
    settings = settings_;
    return true;
}

bool TcpSerialDevice::SetLineSettings(const LineSettings& settings)
{
    if (!IsOpen()) {
        errno = EBADF;
        return false;
    }
    if (settings.baud == 0 || settings.dataBits < 5 || settings.dataBits > 8) {
        errno = EINVAL;
        return false;
    }
    // The device server's serial side has its own settings; these are only kept.
    settings_ = settings;
    // Reads back as raw whatever the caller passed, because the connection translates nothing.
    settings_.raw = true;
    return true;
}

bool TcpSerialDevice::Purge(bool receive, bool /*transmit*/)
{
    if (!IsOpen()) {
        errno = EBADF;
        return false;
    }
    // What was handed to the connection cannot be taken back; what came in can be dropped.
    if (receive) {
        char buffer[4096];
        // Ends when nothing is queued (-1) or the far end has closed (0); Read also marks the line
        // as hung up in the second case.
        while (Read(buffer, sizeof buffer) > 0) {
        }
    }
    return true;
}

bool TcpSerialDevice::QueuedBytes(std::size_t& count)
{
    int queued = 0;
    if (::ioctl(fd_, FIONREAD, &queued) != 0)
        return false;
    count = queued > 0 ? static_cast<std::size_t>(queued) : 0;
    return true;
}

bool TcpSerialDevice::TakeLineErrors(std::uint32_t& errors)
{
    errors = 0;
    if (!IsOpen()) {
        errno = EBADF;
        return false;
    }
    return true;  // TCP delivers the bytes intact or not at all
}

bool TcpSerialDevice::ModemStatus(std::uint32_t& status)
{
    if (!IsOpen()) {
        errno = EBADF;
        return false;
    }
    // A connected device server stands for a line whose far end is there.
    status = hungUp_ ? 0 : serial::MS_CTS_ON | serial::MS_DSR_ON | serial::MS_RLSD_ON;
    return true;
}

bool TcpSerialDevice::SetEventMask(std::uint32_t mask)
{
    if (!IsOpen()) {
        errno = EBADF;
        return false;
    }
    eventMask_ = mask;
    return true;
}

SerialDevice::WaitResult TcpSerialDevice::WaitEvent(std::uint32_t& events, int timeoutMs)
{
    events = 0;
    if (fd_ < 0) {
        errno = EBADF;
        return WaitResult::Failed;
    }
    // A closed socket stays ready, so once the line is known to be gone only a wake or the time
    // limit ends the wait; otherwise a caller waiting in a loop would spin.
    if (hungUp_)
        return WaitWake(timeoutMs) ? WaitResult::Woken : WaitResult::TimedOut;
    std::uint32_t socketEvents = 0;
    bool woken = false;
    const int count = waiter_.WaitWatched(socketEvents, woken, timeoutMs);
    if (count < 0)
        return WaitResult::Failed;
    if (count == 0)
        return WaitResult::TimedOut;
    // The far end closed or reset the connection: the line is gone, as a
    // pulled adapter's is, with whatever it had still in flight.
    if ((socketEvents & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0) {
        hungUp_ = true;
        return WaitResult::HungUp;
    }
    if (woken)
        return WaitResult::Woken;
    // With EV_RXCHAR in the mask (0x1FD & 0x0001 = 1) an arrival gives that bit; without it the
    // wait still returns Events, but with no bit set.
    if ((socketEvents & EPOLLIN) != 0)
        events = serial::EV_RXCHAR & eventMask_;
    return WaitResult::Events;
}

SerialDevice::WaitResult TcpSerialDevice::WaitSocket(short events, int timeoutMs, bool wakeable)
{
    short revents = 0;
    bool woken = false;
    // POLLRDHUP lets a far end that closed only its sending side end the wait too. The hang-up is
    // tested before the wake and readiness, so it wins even while unread bytes are queued.
    const int ready = waiter_.Poll(fd_, static_cast<short>(events | POLLRDHUP), timeoutMs, wakeable, revents, woken);
    if (ready < 0)
        return WaitResult::Failed;
    if ((revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) != 0) {
        hungUp_ = true;
        return WaitResult::HungUp;
    }
    if (woken)
        return WaitResult::Woken;
    return ready == 0 ? WaitResult::TimedOut : WaitResult::Events;
}

SerialDevice::WaitResult TcpSerialDevice::WaitReadable(int timeoutMs, bool wakeable)
{
    return WaitSocket(POLLIN, timeoutMs, wakeable);
}

SerialDevice::WaitResult TcpSerialDevice::WaitWritable(int timeoutMs, bool wakeable)
{
    return WaitSocket(POLLOUT, timeoutMs, wakeable);
}

bool TcpSerialDevice::WaitWake(int timeoutMs)
{
    return waiter_.WaitWake(timeoutMs);
}

void TcpSerialDevice::Wake()
{
    waiter_.Wake();
}

void TcpSerialDevice::ResetWake()
{
    waiter_.ResetWake();
}

ssize_t TcpSerialDevice::Read(void* buffer, std::size_t count)
{
    for (;;) {
        // With nothing queued this gives -1 and EAGAIN, which IsConnectionGone does not match, so
        // a quiet line is not taken for a hang-up.
        const ssize_t done = ::recv(fd_, buffer, count, MSG_DONTWAIT);
        if (done > 0)
            return done;
        if (done == 0) {
            hungUp_ = true;  // the far end closed the connection
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (IsConnectionGone(errno))
            hungUp_ = true;
        return done;
    }
}

ssize_t TcpSerialDevice::Write(const void* bytes, std::size_t count)
{
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; a SIGPIPE would by default
        // end the process. A full send buffer gives a short count or -1 with EAGAIN, and sending
        // the rest is up to the caller.
        const ssize_t done = ::send(fd_, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (done >= 0 || errno != EINTR) {
            if (done < 0 && IsConnectionGone(errno))
                hungUp_ = true;
            return done;
        }
    }
}

bool TcpSerialDevice::Drain()
{
    const int fd = fd_;
    if (fd < 0)
        return false;
    // Sent means taken by the peer: the socket's unacknowledged bytes run out.
    const auto start = Clock::now();
    for (;;) {
        int unsent = 0;
        if (::ioctl(fd, SIOCOUTQ, &unsent) != 0)
            return false;
        if (unsent == 0)
            return true;
        // Tested after the count, so a queue found empty just past the time limit still counts as
        // drained.
        if (hungUp_ || LineWaiter::Remaining(kDrainTimeoutMs, start) == 0)
            return false;
        // poll ignores an entry with a negative descriptor, so this only sleeps 5 ms between
        // counts.
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 5);  // the queue gives no event when it empties
    }
}
