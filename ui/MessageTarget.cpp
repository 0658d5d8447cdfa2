#include "MessageTarget.h"

#include "WindowMessage.h"

#include <QCoreApplication>

std::shared_ptr<MessageTarget> MessageTarget::For(QObject* target)
{
    std::shared_ptr<MessageTarget> guard(new MessageTarget(target));
    // Runs on the destroying thread while the object's QObject part still
    // exists; its pending events are removed right after.
    QObject::connect(target, &QObject::destroyed, [weak = std::weak_ptr<MessageTarget>(guard)] {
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
    std::lock_guard hold(lock_);
    if (target_ == nullptr)
        return false;
    QCoreApplication::postEvent(target_, new WindowMessage(message, wParam, lParam, std::move(payload)));
    return true;
}

void MessageTarget::Detach()
{
    std::lock_guard hold(lock_);
    target_ = nullptr;
}
