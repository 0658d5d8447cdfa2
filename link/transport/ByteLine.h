#pragma once
// The byte line every conversation with the device runs on: one port opened
// by path, set raw at a chosen speed (8 data bits, no parity, one stop bit),
// bounded whole writes, reads of what is queued, when the last write's bytes
// have left the port (the device's gap is counted from then), and a wake-up
// that ends a wait on the line. It knows nothing of what the bytes mean.
//
// Threads: Open, SetUp and Close belong to one thread; Write may come from any
// thread, serialised with the open and close of the port; reads from one.

#include "SerialDevice.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

class ByteLine {
public:
    using Clock = std::chrono::steady_clock;

    explicit ByteLine(std::unique_ptr<SerialDevice> device);
    // Closes the port, dropping what it still has to send.
    ~ByteLine();
    ByteLine(const ByteLine&) = delete;
    ByteLine& operator=(const ByteLine&) = delete;

    // Opens the port (a path, or tcp://HOST:PORT for a device server). The
    // open counts as a write: another program may have written just before.
    bool Open(const std::string& path);
    // Raw bytes both ways, both queues emptied, and the bound of every write
    // from then on: constant plus perByte for each byte.
    bool SetRaw(std::chrono::milliseconds writeConstant, std::chrono::milliseconds writePerByte);
    // Baud, 8 data bits, no parity, one stop bit; everything else as it is.
    bool SetSpeed(std::uint32_t baud);
    // The line settings as the driver reports them now.
    bool ReadSettings(LineSettings& settings);
    // A writer waiting for room gives up, what is still to go out is dropped
    // when purgeTransmit, whileWoken runs (with every wait on the line
    // ended), then the port closes.
    void Close(bool purgeTransmit, const std::function<void()>& whileWoken = {});
    bool IsOpen() const;
    // True while Close runs.
    bool Closing() const { return closing_; }

    // Sends all count bytes before returning, or gives up at the write's
    // bound; returns how many went out: 0 with nothing sent when the port is
    // closed or gone, or when stop is requested (tested under the lock that
    // Open takes, so a stop requested before the port opens again keeps this
    // write off the new line).
    std::size_t Write(const void* bytes, std::size_t count, const std::stop_token& stop = {});
    // Reads what is queued, at most capacity and one queue's size; 0 when
    // closed, when nothing is queued, or when a line error made it drop the
    // queued bytes. It waits at most about 10 ms.
    std::size_t Read(void* buffer, std::size_t capacity);
    // When the last byte of the latest write (or the open) was on the line, at the line's speed.
    Clock::time_point LastWriteEnd() const { return lastWriteEnd_.load(); }

    // Waits until bytes are queued, the wake, or the time-out.
    SerialDevice::WaitResult WaitReadable(int timeoutMs, bool wakeable) { return device_->WaitReadable(timeoutMs, wakeable); }
    // Ends every wait on the line until ResetWake.
    void Wake() { device_->Wake(); }
    void ResetWake() { device_->ResetWake(); }
    // Waits until what was written has left the port.
    bool Drain() { return device_->Drain(); }

    // The device itself, for the panel's channel, which watches its events.
    SerialDevice& Device() { return *device_; }
    const SerialDevice& Device() const { return *device_; }

private:
    std::unique_ptr<SerialDevice> device_;
    // Serialises writes, and the open and close of the port against them.
    std::mutex lock_;
    std::chrono::milliseconds writeConstant_{0};  // under lock_
    std::chrono::milliseconds writePerByte_{0};   // under lock_
    std::atomic<std::uint32_t> baud_{0};
    std::atomic<bool> closing_{false};
    std::atomic<Clock::time_point> lastWriteEnd_{};
};
