#pragma once
// Watches a Doorbell from the thread this object lives on (the UI thread) and
// runs its handler there after each ring, the ring answered first. What the
// ring was for is handed over beside it under the sender's own lock, so
// neither side's Qt objects ever cross threads.

#include "Doorbell.h"

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

class DoorbellWatch : public QObject {
public:
    DoorbellWatch(std::shared_ptr<const Doorbell> bell, std::function<void()> onRing, QObject* parent);

private:
    std::shared_ptr<const Doorbell> bell_;
    std::function<void()> onRing_;
    QSocketNotifier notifier_;  // after bell_, so it goes before the bell may close
};
