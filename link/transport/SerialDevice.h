#pragma once
// The serial port layer under the channel: open by path with exclusive access,
// line settings, purge, queued count and line errors, read, write, and waits
// for line events that a wake request interrupts. The channel keeps the logic
// (order of steps, time limits, what counts as failure); this layer only
// carries each step to the system. Tests derive from the real layer to script
// a failing step or an event.
//
// Calls that fail return false or -1 and leave the reason in errno.

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace serial {

// Line events the monitor can be asked to watch (the bits of its event mask).
inline constexpr std::uint32_t EV_RXCHAR = 0x0001;   // a byte arrived
inline constexpr std::uint32_t EV_RXFLAG = 0x0002;   // the event character arrived (never watched)
inline constexpr std::uint32_t EV_TXEMPTY = 0x0004;  // the transmit queue ran empty
inline constexpr std::uint32_t EV_CTS = 0x0008;
inline constexpr std::uint32_t EV_DSR = 0x0010;
inline constexpr std::uint32_t EV_RLSD = 0x0020;     // receive-line-signal-detect changed
inline constexpr std::uint32_t EV_BREAK = 0x0040;
inline constexpr std::uint32_t EV_ERR = 0x0080;      // a line error
inline constexpr std::uint32_t EV_RING = 0x0100;
inline constexpr std::uint32_t kDefaultEventMask = 0x1FD;  // every event but EV_RXFLAG

// Line-error bits, as the error notification carries them.
inline constexpr std::uint32_t CE_RXOVER = 0x0001;    // receive buffer overflow
inline constexpr std::uint32_t CE_OVERRUN = 0x0002;   // hardware overrun
inline constexpr std::uint32_t CE_RXPARITY = 0x0004;
inline constexpr std::uint32_t CE_FRAME = 0x0008;
inline constexpr std::uint32_t CE_BREAK = 0x0010;

// Modem status bits.
inline constexpr std::uint32_t MS_CTS_ON = 0x0010;
inline constexpr std::uint32_t MS_DSR_ON = 0x0020;
inline constexpr std::uint32_t MS_RING_ON = 0x0040;
inline constexpr std::uint32_t MS_RLSD_ON = 0x0080;

}  // namespace serial

// The settings that the channel sets, as read back from the driver.
struct LineSettings {
    std::uint32_t baud = 0;
    unsigned dataBits = 0;
    bool parity = false;
    unsigned stopBits = 0;
    bool raw = false;  // no line editing, echo, signals, translation or output processing
};

class SerialDevice {
public:
    enum class WaitResult {
        Events,    // the line is ready (for a read or write), or events were found
        Woken,     // Wake() was called
        TimedOut,
        HungUp,    // the line went away; from now on only Wake() ends a wait
        Failed,
    };

    virtual ~SerialDevice() = default;

    // Opens the port exclusively (a second open fails, from any process), non-blocking.
    virtual bool Open(const std::string& path) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // The line went away while open (adapter pulled, other end of a pty closed).
    virtual bool IsHungUp() const = 0;
    // The system's handle of the open port, for messages; -1 when closed.
    virtual int Handle() const = 0;

    // Raw bytes both ways and reads that never wait.
    virtual bool SetRawMode() = 0;
    virtual bool GetLineSettings(LineSettings& settings) = 0;
    // Applies baud, data bits, parity and stop bits; leaves everything else as it is.
    virtual bool SetLineSettings(const LineSettings& settings) = 0;
    virtual bool Purge(bool receive, bool transmit) = 0;
    virtual bool QueuedBytes(std::size_t& count) = 0;
    // Line errors (serial::CE_*) since the last call, which clears them. A driver
    // without error counters reports none.
    virtual bool TakeLineErrors(std::uint32_t& errors) = 0;
    virtual bool ModemStatus(std::uint32_t& status) = 0;  // serial::MS_* bits

    // The events (serial::EV_*) that WaitEvent reports.
    virtual bool SetEventMask(std::uint32_t mask) = 0;
    // Waits for line events; each arrival of bytes is one event, even while
    // older bytes are still queued. timeoutMs < 0 waits until an event or Wake().
    virtual WaitResult WaitEvent(std::uint32_t& events, int timeoutMs) = 0;
    // A wakeable wait also ends at Wake().
    virtual WaitResult WaitReadable(int timeoutMs, bool wakeable) = 0;
    virtual WaitResult WaitWritable(int timeoutMs, bool wakeable) = 0;
    // True when Wake() ended the wait.
    virtual bool WaitWake(int timeoutMs) = 0;
    // Ends the current and every later wait until ResetWake().
    virtual void Wake() = 0;
    virtual void ResetWake() = 0;

    virtual ssize_t Read(void* buffer, std::size_t count) = 0;
    virtual ssize_t Write(const void* bytes, std::size_t count) = 0;
    // Waits until what was written has left the port.
    virtual bool Drain() = 0;
};
