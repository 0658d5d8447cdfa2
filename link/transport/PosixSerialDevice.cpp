#include "PosixSerialDevice.h"

// termios2 and BOTHER come from the kernel's headers, which clash with
// <termios.h>; this file therefore uses only the ioctl forms.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

namespace {

bool IoctlRetrying(int fd, unsigned long request, void* argument)
{
    for (;;) {
        if (::ioctl(fd, request, argument) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool IoctlValue(int fd, unsigned long request, unsigned long value)
{
    for (;;) {
        if (::ioctl(fd, request, value) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

}  // namespace

PosixSerialDevice::PosixSerialDevice() = default;

PosixSerialDevice::~PosixSerialDevice()
{
    Close();
}

bool PosixSerialDevice::Open(const std::string& path)
{
    if (IsOpen()) {
        errno = EBUSY;
        return false;
    }
    if (!waiter_.Ensure())
        return false;
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    // Root opens past another holder's exclusive mode, so a port already in
    // that mode is someone else's: the open is refused, and the mode is left
    // to its holder.
    int wasExclusive = 0;
    if (IoctlRetrying(fd, TIOCGEXCL, &wasExclusive) && wasExclusive != 0) {
        ::close(fd);
        errno = EBUSY;
        return false;
    }
    // TIOCEXCL fails on anything that is not a tty, so it also rejects /dev/null and files.
    bool setExclusive = false;
    int locked = -1;
    if (IoctlValue(fd, TIOCEXCL, 0)) {
        setExclusive = true;
        do {
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
    }
    // Edge-triggered: every arrival is one event even while older bytes stay queued.
    if (locked != 0 || !waiter_.Watch(fd, EPOLLIN | EPOLLET)) {
        const int saved = errno;
        if (setExclusive)
            ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        errno = saved;
        return false;
    }
    ownsExclusive_ = setExclusive;
    // Counters from before the open are not this connection's errors.
    eventBase_ = {};
    if (!IoctlRetrying(fd, TIOCGICOUNT, &eventBase_))
        eventBase_ = {};
    {
        std::lock_guard lock(errorLock_);
        errorBase_ = eventBase_;
    }
    hungUp_ = false;
    ResetWake();
    fd_ = fd;
    return true;
}

void PosixSerialDevice::Close()
{
    const int fd = fd_.exchange(-1);
    if (fd < 0)
        return;
    waiter_.Unwatch(fd);
    // The exclusive flag belongs to the tty, not to this descriptor: clear it so
    // that a user without privileges can open the port again after us, but
    // only when this open set it.
    if (std::exchange(ownsExclusive_, false))
        ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    hungUp_ = false;
    ResetWake();
}

bool PosixSerialDevice::IsOpen() const
{
    return fd_ >= 0;
}

bool PosixSerialDevice::IsHungUp() const
{
    return hungUp_;
}

int PosixSerialDevice::Handle() const
{
    return fd_;
}

bool PosixSerialDevice::SetRawMode()
{
    termios2 settings{};
    if (!IoctlRetrying(fd_, TCGETS2, &settings))
        return false;
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // Ignore the modem lines and keep the receiver on.
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    return IoctlRetrying(fd_, TCSETS2, &settings);
}

bool PosixSerialDevice::GetLineSettings(LineSettings& line)
{
    termios2 settings{};
    if (!IoctlRetrying(fd_, TCGETS2, &settings))
        return false;
    switch (settings.c_cflag & CSIZE) {
    case CS5: line.dataBits = 5; break;
    case CS6: line.dataBits = 6; break;
    case CS7: line.dataBits = 7; break;
    default: line.dataBits = 8; break;
    }
    line.baud = settings.c_ospeed;
    line.parity = (settings.c_cflag & PARENB) != 0;
    line.stopBits = (settings.c_cflag & CSTOPB) != 0 ? 2 : 1;
    line.raw = (settings.c_iflag & (BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON)) == 0
        && (settings.c_oflag & OPOST) == 0 && (settings.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) == 0
        && (settings.c_cflag & (CLOCAL | CREAD)) == (CLOCAL | CREAD);
    return true;
}

bool PosixSerialDevice::SetLineSettings(const LineSettings& line)
{
    // Speed 0 would mean "hang up" to the driver, and 5 to 8 bits are all it knows.
    if (line.baud == 0 || line.dataBits < 5 || line.dataBits > 8) {
        errno = EINVAL;
        return false;
    }
    termios2 settings{};
    if (!IoctlRetrying(fd_, TCGETS2, &settings))
        return false;
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT) | kSizes[line.dataBits - 5];
    if (line.parity)
        settings.c_cflag |= PARENB;
    if (line.stopBits == 2)
        settings.c_cflag |= CSTOPB;
    settings.c_ispeed = line.baud;
    settings.c_ospeed = line.baud;
    return IoctlRetrying(fd_, TCSETS2, &settings);
}

bool PosixSerialDevice::Purge(bool receive, bool transmit)
{
    if (!receive && !transmit)
        return true;
    const unsigned long queue = receive && transmit ? TCIOFLUSH : receive ? TCIFLUSH : TCOFLUSH;
    return IoctlValue(fd_, TCFLSH, queue);
}

bool PosixSerialDevice::QueuedBytes(std::size_t& count)
{
    int queued = 0;
    if (!IoctlRetrying(fd_, FIONREAD, &queued))
        return false;
    count = queued > 0 ? static_cast<std::size_t>(queued) : 0;
    return true;
}

bool PosixSerialDevice::ErrorsSince(serial_icounter_struct& base, std::uint32_t& errors)
{
    serial_icounter_struct now{};
    if (!IoctlRetrying(fd_, TIOCGICOUNT, &now))
        return false;
    errors = 0;
    if (now.buf_overrun != base.buf_overrun)
        errors |= serial::CE_RXOVER;
    if (now.overrun != base.overrun)
        errors |= serial::CE_OVERRUN;
    if (now.parity != base.parity)
        errors |= serial::CE_RXPARITY;
    if (now.frame != base.frame)
        errors |= serial::CE_FRAME;
    if (now.brk != base.brk)
        errors |= serial::CE_BREAK;
    base = now;
    return true;
}

bool PosixSerialDevice::TakeLineErrors(std::uint32_t& errors)
{
    errors = 0;
    if (!IsOpen()) {
        errno = EBADF;
        return false;
    }
    std::lock_guard lock(errorLock_);
    if (ErrorsSince(errorBase_, errors))
        return true;
    // Pseudo-terminals and some USB adapters keep no error counters.
    return errno == ENOTTY || errno == EINVAL;
}

bool PosixSerialDevice::ModemStatus(std::uint32_t& status)
{
    int lines = 0;
    if (!IoctlRetrying(fd_, TIOCMGET, &lines))
        return false;
    status = 0;
    if ((lines & TIOCM_CTS) != 0)
        status |= serial::MS_CTS_ON;
    if ((lines & TIOCM_DSR) != 0)
        status |= serial::MS_DSR_ON;
    if ((lines & TIOCM_RNG) != 0)
        status |= serial::MS_RING_ON;
    if ((lines & TIOCM_CAR) != 0)
        status |= serial::MS_RLSD_ON;
    return true;
}

bool PosixSerialDevice::SetEventMask(std::uint32_t mask)
{
    if (!IsOpen()) {
        errno = EBADF;
        return false;
    }
    eventMask_ = mask;
    return true;
}

SerialDevice::WaitResult PosixSerialDevice::WaitEvent(std::uint32_t& events, int timeoutMs)
{
    events = 0;
    const int fd = fd_;
    if (fd < 0) {
        errno = EBADF;
        return WaitResult::Failed;
    }
    // A line that is gone reports "hung up" at once forever: wait for the wake only.
    if (hungUp_)
        return WaitWake(timeoutMs) ? WaitResult::Woken : WaitResult::TimedOut;
    std::uint32_t portEvents = 0;
    bool woken = false;
    const int count = waiter_.WaitWatched(portEvents, woken, timeoutMs);
    if (count < 0)
        return WaitResult::Failed;
    if (count == 0)
        return WaitResult::TimedOut;
    if ((portEvents & (EPOLLHUP | EPOLLERR)) != 0) {
        hungUp_ = true;
        return WaitResult::HungUp;
    }
    if (woken)
        return WaitResult::Woken;
    if ((portEvents & EPOLLIN) != 0) {
        events = serial::EV_RXCHAR;
        // Breaks and line errors arrive with the bytes they spoiled.
        std::uint32_t errors = 0;
        if (ErrorsSince(eventBase_, errors)) {
            if ((errors & serial::CE_BREAK) != 0)
                events |= serial::EV_BREAK;
            if ((errors & ~serial::CE_BREAK) != 0)
                events |= serial::EV_ERR;
        }
    }
    events &= eventMask_;
    return WaitResult::Events;
}

SerialDevice::WaitResult PosixSerialDevice::WaitPort(short events, int timeoutMs, bool wakeable)
{
    short revents = 0;
    bool woken = false;
    const int ready = waiter_.Poll(fd_, events, timeoutMs, wakeable, revents, woken);
    if (ready < 0)
        return WaitResult::Failed;
    if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return WaitResult::HungUp;
    if (woken)
        return WaitResult::Woken;
    return ready == 0 ? WaitResult::TimedOut : WaitResult::Events;
}

SerialDevice::WaitResult PosixSerialDevice::WaitReadable(int timeoutMs, bool wakeable)
{
    return WaitPort(POLLIN, timeoutMs, wakeable);
}

SerialDevice::WaitResult PosixSerialDevice::WaitWritable(int timeoutMs, bool wakeable)
{
    return WaitPort(POLLOUT, timeoutMs, wakeable);
}

bool PosixSerialDevice::WaitWake(int timeoutMs)
{
    return waiter_.WaitWake(timeoutMs);
}

void PosixSerialDevice::Wake()
{
    waiter_.Wake();
}

void PosixSerialDevice::ResetWake()
{
    waiter_.ResetWake();
}

ssize_t PosixSerialDevice::Read(void* buffer, std::size_t count)
{
    for (;;) {
        const ssize_t done = ::read(fd_, buffer, count);
        if (done >= 0 || errno != EINTR)
            return done;
    }
}

ssize_t PosixSerialDevice::Write(const void* bytes, std::size_t count)
{
    for (;;) {
        const ssize_t done = ::write(fd_, bytes, count);
        if (done >= 0 || errno != EINTR)
            return done;
    }
}

bool PosixSerialDevice::Drain()
{
    const int fd = fd_;
    if (fd < 0)
        return false;
    // What tcdrain() does: a break request of length 1 sends none, only waits.
    int result;
    while ((result = ::ioctl(fd, TCSBRK, 1)) != 0 && errno == EINTR) {
    }
    return result == 0;
}
