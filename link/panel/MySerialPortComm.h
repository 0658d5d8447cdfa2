#pragma once
// The panel's serial channel to the matrix, as the original serial interface
// had it: one port opened by name at a chosen baud, 8 data bits, no parity,
// one stop bit, its reads and writes on the byte line (ByteLine); and a
// monitor thread that watches the line's events and announces them to a
// notify target as window messages, received bytes 500 ms after it finds
// them, so that a whole reply is read as one chunk.
//
// Threads: OpenChannel, ClosePort and ReadAvailable belong to one thread (the
// UI thread); WriteBytes may come from any thread; the monitor only reads the
// queued count and posts through the notify target.

#include "ByteLine.h"
#include "PanelMessages.h"
#include "SerialDevice.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

// Where the channel's notifications go. `post` must not wait for the message
// to be handled; it runs on the monitor thread. A target for which `isAlive`
// answers false gets nothing; with no `post` nothing is posted.
struct NotificationSink {
    std::function<void(int message, std::uintptr_t wParam, std::intptr_t lParam)> post;
    std::function<bool()> isAlive;
};

// Shows a message box (caption, text) with an OK button and no icon. It is
// called on the monitor thread and should hand the box to the UI thread
// without waiting for it.
using MessageBoxFunction = std::function<void(const std::string& caption, const std::string& text)>;

class MySerialPortComm {
public:
    MySerialPortComm();
    explicit MySerialPortComm(std::unique_ptr<SerialDevice> device);
    virtual ~MySerialPortComm();
    MySerialPortComm(const MySerialPortComm&) = delete;
    MySerialPortComm& operator=(const MySerialPortComm&) = delete;

    // Opens and sets up the port. When a step after the open fails, the result is
    // false but the port stays open with its monitor running; ClosePort ends it.
    bool OpenChannel(const std::string& portName, std::uint32_t baud);
    // A bare name is /dev/NAME when that exists, else the published virtual port
    // of that name; a name with a slash is a path already.
    void SetPortName(const std::string& portName);
    bool SetLineSettings(std::uint32_t baud);
    // Ends the monitor thread; false when there was none.
    bool StopMonitor();
    // Reads what is queued, at most `capacity` and 16384 bytes; 0 when closed,
    // when nothing is queued, or when a line error made it drop the queued bytes.
    // It waits at most about 10 ms and leaves nothing pending on `buffer`.
    std::size_t ReadAvailable(void* buffer, std::size_t capacity);
    // Sends all `count` bytes before returning (or gives up after the write
    // time-out) and returns how many went out; 0 with nothing sent when the
    // port is closed or its line has gone away, or when `stop` is requested.
    // `stop` is tested under the lock that OpenPort takes, so a stop requested
    // before the port is opened again keeps this write off the new line.
    std::size_t WriteBytes(const void* bytes, std::size_t count, const std::stop_token& stop = {});

    bool IsOpen() const;
    bool HasMonitor() const;
    const std::string& PortPath() const { return portPath; }
    // The line settings as the driver reports them now.
    bool ReadLineSettings(LineSettings& settings);

    // May be set while the monitor runs.
    void SetNotifyWindow(NotificationSink sink);
    void SetMessageBox(MessageBoxFunction showMessage);

    // Drops what is still waiting to go out, then closes.
    virtual void ClosePort();
    // Closes without dropping what was written and waits to go out: the system
    // sends it first (on a pseudo-terminal, its other end can still read it).
    void CloseAfterSending();
    virtual bool OpenPort();
    virtual bool ConfigurePort();
    virtual void NotifyReceive();
    virtual void NotifyDsr();
    virtual void NotifyCts();
    virtual void NotifyBreak();
    virtual void NotifyTxEmpty();
    virtual void NotifyError();
    virtual void NotifyRing();
    virtual void NotifyRlsd();
    // Body of the monitor thread: 0 when stopped, 1 when it could not watch the line.
    virtual std::uint32_t MonitorLoop();

    // Passed as wParam of every notification; the system opens ports by name and leaves it 0.
    std::atomic<std::uint32_t> portNumber{0};
    std::atomic<std::uint32_t> receiveThreshold;
    std::atomic<std::uint32_t> eventMask{serial::kDefaultEventMask};
    bool startMonitorOnOpen = true;

private:
    void Post(int message, std::intptr_t lParam);
    void DispatchEvents(std::uint32_t events);
    void ShowMonitorFailure(int error);
    void Close(bool purgeTransmit);

    ByteLine line_;  // the port, its reads and its writes
    SerialDevice& device_;  // the line's device, whose events the monitor watches
    std::string portPath;
    std::thread monitorThread;
    std::mutex notifyLock_;  // guards notifyWindow and showMessage_
    NotificationSink notifyWindow;
    MessageBoxFunction showMessage_;
    std::atomic<bool> monitorRunning{false};
    // Events that came in during the receive pause, handled after it (monitor thread only).
    std::uint32_t laterEvents_ = 0;
};

