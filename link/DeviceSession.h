#pragma once
// Everything the panel holds for the one matrix it talks to: the serial
// channel, the last decoded snapshot, the flags that announce its parts and
// the parser that fills both. The application builds one and hands it to the
// windows by reference; each test builds its own, so nothing carries over.
//
// Send() is the one way a command reaches the line, from any thread: the
// sender's own thread pauses, then the whole command is written at once.

#include "ConnectionFlags.h"
#include "DeviceSnapshot.h"
#include "MySerialPortComm.h"
#include "ReceiveStreamParser.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>

class DeviceSession {
public:
    DeviceSession();
    explicit DeviceSession(std::unique_ptr<SerialDevice> device);
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    // Pauses the calling thread for the command pause, then writes the command
    // in one write. Returns the count written, 0 when the port is closed; no
    // sender acts on it, since the device confirms nothing.
    // A connection's worker passes its connection's stop: the stop ends the
    // pause at once, and once it is requested nothing is written. The test is
    // made under the lock that the port's open takes, so a sender of an ended
    // connection never writes on the line of the next one.
    std::size_t Send(std::string_view command, std::stop_token stop = {});

    // Waits out the command pause on the calling thread; ends early when stop
    // is requested.
    using Pause = std::function<void(std::chrono::milliseconds time, std::stop_token stop)>;
    static void CommandPause(std::chrono::milliseconds time, std::stop_token stop);
    // Puts another pause in place of CommandPause, before any sender runs: a
    // test holds a sender inside its pause with it.
    void SetPause(Pause pause);

    // Reads what is queued (at most one receive buffer less its terminator)
    // and hands it to the parser. Returns the count read.
    std::size_t ReceiveQueued();

    // Declared first so it is torn down last: its monitor may still be
    // posting while the rest goes.
    MySerialPortComm channel;
    DeviceSnapshot snapshot;
    ConnectionFlags flags;
    ReceiveStreamParser parser{snapshot, flags};

private:
    Pause pause_ = &DeviceSession::CommandPause;
};
