/*
 * Carries messages from any thread to a Qt object through a locked list. Post appends and rings
 * the bell; the watch then has Deliver turn the entries into events, in posting order. Detach, run
 * by the target's destroyed signal, clears target and list under the same lock, so Post returns
 * false from then on.
 */
#include "MessageTarget.h"

#include "DoorbellWatch.h"
#include "WindowMessage.h"

#include <QCoreApplication>

#include <utility>

std::shared_ptr<MessageTarget> MessageTarget::For(QObject* target)
{
    std::shared_ptr<MessageTarget> guard(new MessageTarget(target));
    // Both callbacks hold the guard weakly; a strong hold would keep it alive for as long as the
    // target lives.
    const std::weak_ptr<MessageTarget> weak = guard;
    guard->watch_ = new DoorbellWatch(
        guard->bell_,
        [weak] {
            if (const auto alive = weak.lock())
                alive->Deliver();
        },
        target);
    // Runs on the destroying thread while the object's QObject part still
    // exists; its pending events are removed right after.
    QObject::connect(target, &QObject::destroyed, [weak] {
        if (const auto alive = weak.lock())
            alive->Detach();
    });
    return guard;
}

bool MessageTarget::IsAlive() const
{
    std::lock_guard hold(lock_);
    return target_ != nullptr;
}

bool MessageTarget::Post(int message, quintptr wParam, qintptr lParam, QByteArray payload) const
{
    {
        std::lock_guard hold(lock_);
        if (target_ == nullptr)
            return false;
        posted_.push_back(Message{message, wParam, lParam, std::move(payload)});
    }
    bell_->Ring();
    return true;
}

void MessageTarget::Deliver()
{
    std::vector<Message> posted;
    QObject* target = nullptr;
    {
        std::lock_guard hold(lock_);
        // Swapped out under the lock and posted after it, so workers calling Post are not held up
        // meanwhile.
        posted = std::exchange(posted_, {});
        target = target_;
    }
    if (target == nullptr)
        return;
    for (Message& m : posted)
        QCoreApplication::postEvent(target, new WindowMessage(m.message, m.wParam, m.lParam, std::move(m.payload)));
}

void MessageTarget::Detach()
{
    {
        std::lock_guard hold(lock_);
        target_ = nullptr;
        posted_.clear();
    }
    // A guard made for one connection leaves no watch behind on the window.
    delete std::exchange(watch_, nullptr);
}
