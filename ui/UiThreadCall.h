#pragma once
// The one way a worker thread has an operation run on the UI thread, waiting
// for it (Run) or not (AfterWrite). The wait ends early when the worker's stop is requested, and an
// operation still queued then never runs, so the UI thread can stop a worker
// and wait for it without deadlocking on an operation the worker asked for.

#include <QObject>

#include "DeviceSession.h"

#include <functional>
#include <stop_token>

class UiThreadCall {
public:
    // Runs operation on context's thread and returns once it has run (true), or
    // once stop is requested (false). Nothing runs once context is gone.
    static bool Run(QObject* context, std::function<void()> operation, std::stop_token stop);
    // For DeviceSession::Queue: once the command has been written, operation
    // runs on context's thread, unless context is gone or the session dropped
    // its queue (a Disconnect) since this was made. Made on the UI thread.
    static CommandSender::Written AfterWrite(QObject* context, const DeviceSession& session,
                                             std::function<void()> operation);
};
