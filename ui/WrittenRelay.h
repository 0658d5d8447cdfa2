#pragma once
// Hands the command sender's "written" notices over to the UI thread.
//
// What a notice is to start (a deadline, the next step of a sequence), with
// every Qt object it holds, is kept here and is made, run and destroyed on the
// UI thread. Only a plain number crosses: the sender's thread adds it to a list
// under a lock of our own and rings a Doorbell, which this object watches. So
// the sender's thread touches no Qt object, and the thread sanitizer sees
// every step of the hand-over.
//
// A context has one relay, its child: what is kept for it goes when it goes.

#include "CommandSender.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class WrittenRelay : public QObject {
    Q_OBJECT

public:
    // context's relay, made on first use. On context's thread only.
    static WrittenRelay& For(QObject* context);
    ~WrittenRelay() override;

    // Keeps operation here. The notice returned may run on any thread; once it
    // has, operation runs here, whatever became of the line meanwhile.
    CommandSender::Written Keep(std::function<void()> operation);

private:
    // The shared part, plain C++: the list of written numbers and the bell.
    struct Inbox;

    explicit WrittenRelay(QObject* context);
    void Deliver();

    std::shared_ptr<Inbox> inbox_;
    std::map<std::uint64_t, std::function<void()>> kept_;
    std::uint64_t next_ = 0;
};
