#pragma once
// The serial port layer over POSIX ttys and Linux ioctls: exclusive open
// (TIOCEXCL, plus flock because TIOCEXCL does not stop root, and a port that
// another holder made exclusive is refused even to root), termios2 for
// any baud, FIONREAD for the queued count, TIOCGICOUNT deltas for line errors,
// an edge-triggered epoll for arrivals and an eventfd to wake every wait.

#include "LineWaiter.h"
#include "SerialDevice.h"

#include <atomic>
#include <mutex>

#include <linux/serial.h>

class PosixSerialDevice : public SerialDevice {
public:
    PosixSerialDevice();
    ~PosixSerialDevice() override;
    PosixSerialDevice(const PosixSerialDevice&) = delete;
    PosixSerialDevice& operator=(const PosixSerialDevice&) = delete;

    bool Open(const std::string& path) override;
    void Close() override;
    bool IsOpen() const override;
    bool IsHungUp() const override;
    int Handle() const override;

    bool SetRawMode() override;
    bool GetLineSettings(LineSettings& settings) override;
    bool SetLineSettings(const LineSettings& settings) override;
    bool Purge(bool receive, bool transmit) override;
    bool QueuedBytes(std::size_t& count) override;
    bool TakeLineErrors(std::uint32_t& errors) override;
    bool ModemStatus(std::uint32_t& status) override;

    bool SetEventMask(std::uint32_t mask) override;
    WaitResult WaitEvent(std::uint32_t& events, int timeoutMs) override;
    WaitResult WaitReadable(int timeoutMs, bool wakeable) override;
    WaitResult WaitWritable(int timeoutMs, bool wakeable) override;
    bool WaitWake(int timeoutMs) override;
    void Wake() override;
    void ResetWake() override;

    ssize_t Read(void* buffer, std::size_t count) override;
    ssize_t Write(const void* bytes, std::size_t count) override;
    bool Drain() override;

private:
    WaitResult WaitPort(short events, int timeoutMs, bool wakeable);
    // Line-error bits since `base`, which moves on; false when the driver keeps no counters.
    bool ErrorsSince(serial_icounter_struct& base, std::uint32_t& errors);

    std::atomic<int> fd_{-1};
    std::atomic<bool> hungUp_{false};
    bool ownsExclusive_ = false;  // this open set the tty's exclusive mode (open and close only)
    std::atomic<std::uint32_t> eventMask_{0};
    LineWaiter waiter_;  // the port's events and the wake
    // Two readers of the same counters: the monitor's event test and the
    // error check before reads and writes each clear only their own view.
    serial_icounter_struct eventBase_{};
    std::mutex errorLock_;
    serial_icounter_struct errorBase_{};
};
