#pragma once
// Everything the panel holds for the one matrix it talks to: the serial
// channel, the last decoded snapshot, the flags that announce its parts and
// the parser that fills both. The application builds one and hands it to the
// windows by reference; each test builds its own, so nothing carries over.
//
// Its users get operations, not its parts, so who changes what shows here:
// the line opens and closes through the main window; Send()
// is the way a command reaches the line from a worker thread: the sender's own
// thread pauses, then the whole command is written at once; Queue() is the way
// from the window's thread, whose commands the session's sender pauses and
// writes in order on a thread of its own, each on the line that was open when
// it was given; only the parser, fed by ReceiveQueued(), stores device data,
// and the session announces each kind it decoded on the flags (PanelKinds);
// the windows read the snapshot and raise and lower the flags.

#include "CommandSender.h"
#include "ConnectionFlags.h"
#include "DeviceSnapshot.h"
#include "MySerialPortComm.h"
#include "PanelMessages.h"
#include "ReceiveStreamParser.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

class DeviceSession {
public:
    DeviceSession();
    explicit DeviceSession(std::unique_ptr<SerialDevice> device);
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    // Pauses the calling thread for the command pause, then writes the
    // command in one write. Returns the count written, 0 when the port is closed; no sender
    // acts on it, since the device confirms nothing.
    // A connection's worker passes its connection's stop: the stop ends the
    // pause at once, and once it is requested nothing is written. The test is
    // made under the lock that the port's open takes, so a sender of an ended
    // connection never writes on the line of the next one.
    std::size_t Send(std::string_view command, std::stop_token stop = {});

    // Returns at once; the session's sender pauses and writes the command
    // after every command queued before it, then runs written on its thread.
    // A command queued while the port is closed, or after CloseQueue, is
    // never written, whatever opens later; written runs all the same, after
    // the command's pause, as it would after a write on a closed port.
    void Queue(std::string command, CommandSender::Written written = {});
    // Returns at once; done runs on the sender's thread once every command
    // queued before it has had its turn.
    void AfterQueued(CommandSender::Written done);
    // Commands queued from now on are not written; those queued before still
    // are (the start of an orderly close).
    void CloseQueue();
    // True when no queued command waits for its turn or is having it.
    bool QueueIdle() const;
    // Returns once every command queued before has had its turn.
    void WaitForQueued();

    // Waits out the command pause on the calling thread; ends early when stop
    // is requested.
    using Pause = std::function<void(std::chrono::milliseconds time, std::stop_token stop)>;
    static void CommandPause(std::chrono::milliseconds time, std::stop_token stop);
    // Puts another pause in place of CommandPause, before any sender runs: a
    // test holds a sender inside its pause with it.
    void SetPause(Pause pause);

    // Reads what is queued (at most one receive buffer less its terminator)
    // and hands it to the parser, then announces what it decoded. Returns the
    // count read.
    std::size_t ReceiveQueued();

    // The line. OpenChannel opens the port and starts the monitor that
    // announces received bytes to the notify target (a step after the open
    // may fail and leave the port open; ClosePort ends it). Commands queued
    // while the port is open, from the open on, are for this line.
    bool OpenChannel(const std::string& port, std::uint32_t baud);
    // Queued commands not on the line yet never reach it, nor any line opened
    // later. ClosePort drops what the port still has to send, as a line that
    // is gone or a refused open needs; CloseAfterSending, for an orderly close
    // once the queue is done, lets the port send it first.
    void ClosePort();
    void CloseAfterSending();
    bool IsOpen() const;
    void SetNotifyWindow(NotificationSink sink);
    void SetMessageBox(MessageBoxFunction showMessage);

    const DeviceSnapshot& Snapshot() const { return snapshot_; }
    // A new connection: every flag lowered, and the parts of the snapshot that
    // a connection forgets.
    void ResetAtConnect();
    // Changes the snapshot outside the parser (no flag is raised): the state
    // before anything was received, or a test's set-up.
    void EditSnapshot(const std::function<void(DeviceSnapshot&)>& change);

    ConnectionFlags& Flags() { return flags_; }
    const ConnectionFlags& Flags() const { return flags_; }

private:
    // Declared first so it is torn down last: its monitor may still be
    // posting while the rest goes.
    MySerialPortComm channel_;
    DeviceSnapshot snapshot_;
    ConnectionFlags flags_;
    ReceiveStreamParser parser_{snapshot_};
    Pause pause_ = &DeviceSession::CommandPause;
    // Every write of the session.
    std::size_t Write(std::string_view command, std::stop_token stop);
    // Last, so its thread ends before the channel goes.
    CommandSender sender_{std::chrono::milliseconds(protocol::kCommandPauseMs),
                          [this](std::chrono::milliseconds time, std::stop_token stop) { pause_(time, stop); },
                          [this](const std::string& command, std::stop_token stop) { return Write(command, stop); }};
};
