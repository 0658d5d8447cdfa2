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

#include <cstddef>
#include <memory>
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
    std::size_t Send(std::string_view command);

    // Reads what is queued (at most one receive buffer less its terminator)
    // and hands it to the parser. Returns the count read.
    std::size_t ReceiveQueued();

    // Declared first so it is torn down last: its monitor may still be
    // posting while the rest goes.
    MySerialPortComm channel;
    DeviceSnapshot snapshot;
    ConnectionFlags flags;
    ReceiveStreamParser parser{snapshot, flags};
};
