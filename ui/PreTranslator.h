#pragma once
// A window that wants to see key messages before any control of it handles
// them. The application offers each key message once to every PreTranslator
// from the receiving control up to its top-level window.

class QEvent;
class QObject;

class PreTranslator {
public:
    // True discards the message.
    virtual bool PreTranslateMessage(QObject* receiver, QEvent* event) = 0;

protected:
    ~PreTranslator() = default;
};
