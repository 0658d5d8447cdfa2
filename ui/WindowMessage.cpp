/*
 * Wraps a numbered message in a Qt event and recovers it from one.
 */
#include "WindowMessage.h"

WindowMessage::WindowMessage(int message, quintptr wParam, qintptr lParam, QByteArray payload)
    : QEvent(static_cast<QEvent::Type>(message)), wParam_(wParam), lParam_(lParam), payload_(std::move(payload))
{
}

const WindowMessage* WindowMessage::As(const QEvent* event, int message)
{
    if (event == nullptr || static_cast<int>(event->type()) != message)
        return nullptr;
    // The number alone is no proof: another event class may carry the same type, and the cast then
    // gives nullptr.
    return dynamic_cast<const WindowMessage*>(event);
}
