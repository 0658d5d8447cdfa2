#include "WindowTimers.h"

#include <QTimer>

WindowTimers::WindowTimers(QObject* owner, TickHandler onTick) : QObject(owner), onTick_(std::move(onTick)) {}

void WindowTimers::Start(int id, int periodMs)
{
    QTimer*& timer = timers_[id];
    if (timer == nullptr) {
        timer = new QTimer(this);
        // A deadline counts from its request on the line: a coarse timer
        // would tick up to 5 % of its period early or late.
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this, id] { onTick_(id); });
    }
    timer->start(periodMs);  // restarts the period of a running timer
}

void WindowTimers::Stop(int id)
{
    if (const auto it = timers_.find(id); it != timers_.end())
        it->second->stop();
}

bool WindowTimers::IsRunning(int id) const
{
    const auto it = timers_.find(id);
    return it != timers_.end() && it->second->isActive();
}

int WindowTimers::Period(int id) const
{
    const auto it = timers_.find(id);
    return it != timers_.end() ? it->second->interval() : 0;
}
