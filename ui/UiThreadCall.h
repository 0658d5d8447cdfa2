#pragma once
// The ways a worker thread has an operation run on the UI thread: waiting for
// it (Run) or not (Post, AfterWrite). Run's wait ends early when the worker's stop is
// requested, and an operation still queued then never runs, so the UI thread
// can stop a worker and wait for it without deadlocking on an operation the
// worker asked for.
//
// An operation crosses in a list under our own lock, with a Doorbell to wake
// the UI thread, and is run and destroyed there: no Qt event is made on the
// worker's thread, so the thread sanitizer sees the whole hand-over.

#include "CommandSender.h"
#include "Doorbell.h"

#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

class UiThreadCall {
public:
    // On context's thread: the caller its workers use. What is queued when
    // context goes is forgotten there.
    static std::shared_ptr<UiThreadCall> For(QObject* context);
    ~UiThreadCall();
    UiThreadCall(const UiThreadCall&) = delete;
    UiThreadCall& operator=(const UiThreadCall&) = delete;

    // Any worker thread. Runs operation on context's thread and returns once it
    // has run (true), or once stop is requested (false). Nothing runs once
    // context is gone.
    bool Run(std::function<void()> operation, std::stop_token stop) const;
    // Any thread. Has operation run on context's thread later, unless context
    // is gone first; does not wait.
    void Post(std::function<void()> operation) const;

    // For DeviceSession::Queue: once the command has had its turn (its write
    // returned, or was left out because its line had ended), operation runs on
    // context's thread, unless context is gone first. Made on the UI thread;
    // the operation is kept, run and destroyed there.
    static CommandSender::Written AfterWrite(QObject* context, std::function<void()> operation);

private:
    UiThreadCall() = default;
    // On context's thread.
    void Deliver();
    void Close();

    struct Job;
    mutable std::mutex lock_;
    mutable std::deque<Job> jobs_;
    bool closed_ = false;
    const std::shared_ptr<const Doorbell> bell_ = std::make_shared<Doorbell>();
};
