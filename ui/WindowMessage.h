#pragma once
// A window message as a Qt event: its type is the message number (1642 for
// received serial data, 1128 for the first whole snapshot, 2034 for TCP text),
// with the two parameters and, where a message carries text, its own copy of it.

#include "PanelMessages.h"  // the panel's message numbers

#include <QByteArray>
#include <QEvent>

class WindowMessage : public QEvent {
public:
    WindowMessage(int message, quintptr wParam = 0, qintptr lParam = 0, QByteArray payload = {});

    int Message() const { return static_cast<int>(type()); }
    quintptr WParam() const { return wParam_; }
    qintptr LParam() const { return lParam_; }
    const QByteArray& Payload() const { return payload_; }

    // The event as a window message of that number, or nullptr.
    static const WindowMessage* As(const QEvent* event, int message);

private:
    quintptr wParam_;
    qintptr lParam_;
    QByteArray payload_;
};
