#pragma once
// A guarded target for window messages posted from any thread. Once the target
// object is gone, posting does nothing and IsAlive() is false, so a worker
// never posts to a window that no longer exists.

#include <QByteArray>
#include <QObject>

#include <memory>
#include <mutex>

class MessageTarget {
public:
    // The returned guard lives as long as its longest holder; the target clears
    // it when it is destroyed.
    static std::shared_ptr<MessageTarget> For(QObject* target);

    bool IsAlive() const;
    // Posts the message and does not wait; false when the target is gone.
    bool Post(int message, quintptr wParam = 0, qintptr lParam = 0, QByteArray payload = {}) const;
    // From now on nothing is posted through this guard; a post that has begun
    // is finished first, so what it queued can be removed right after.
    void Detach();

private:
    explicit MessageTarget(QObject* target) : target_(target) {}

    mutable std::mutex lock_;
    QObject* target_;
};
