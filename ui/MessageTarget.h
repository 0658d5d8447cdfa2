#pragma once
// A guarded target for window messages posted from any thread. Once the target
// object is gone, posting does nothing and IsAlive() is false, so a worker
// never posts to a window that no longer exists.
//
// A worker's message crosses as plain values in a list under our own lock,
// with a Doorbell to wake the target's thread, which makes the message event
// itself and posts it there. So no Qt event is made on one thread and read on
// another with only Qt's own lock between, which the thread sanitizer cannot see.

#include "Doorbell.h"

#include <QByteArray>
#include <QObject>

#include <memory>
#include <mutex>
#include <vector>

class MessageTarget {
public:
    // The returned guard lives as long as its longest holder; the target clears
    // it when it is destroyed. On the target's thread.
    static std::shared_ptr<MessageTarget> For(QObject* target);

    bool IsAlive() const;
    // Posts the message and does not wait; false when the target is gone.
    bool Post(int message, quintptr wParam = 0, qintptr lParam = 0, QByteArray payload = {}) const;
    // From now on nothing is posted through this guard, and what was posted
    // but has not reached the target's event queue is forgotten; a post that
    // has begun is finished first, so what it queued can be removed right
    // after. On the target's thread.
    void Detach();

private:
    explicit MessageTarget(QObject* target) : target_(target) {}
    // On the target's thread, when the bell rings.
    void Deliver();

    struct Message {
        int message;
        quintptr wParam;
        qintptr lParam;
        QByteArray payload;
    };
    mutable std::mutex lock_;
    QObject* target_;
    mutable std::vector<Message> posted_;
    const std::shared_ptr<const Doorbell> bell_ = std::make_shared<Doorbell>();
    QObject* watch_ = nullptr;  // the bell's watch, the target's child; the target's thread only
};
