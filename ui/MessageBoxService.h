#pragma once
// Every modal message box of the program goes through this service, so that a
// test can put a recorder in its place that keeps caption, text and icon and
// answers OK or Cancel without a real modal box.

#include <QString>

class QWidget;

enum class MessageIcon { None, Error, Warning, Information };
enum class MessageButtons { Ok, OkCancel };
enum class MessageAnswer { Ok, Cancel };

class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;

    // A box with an owner is modal: nothing else takes input until it is
    // closed. A box without one (owner nullptr) blocks no window; the call
    // returns the answer once it is closed.
    virtual MessageAnswer Show(QWidget* owner, const QString& caption, const QString& text,
                               MessageIcon icon, MessageButtons buttons) = 0;

    // The service in use: the real boxes unless a test installed another one.
    static MessageBoxService& Current();
    // Puts service in place (nullptr restores the real boxes); returns the one it replaced.
    static MessageBoxService* Install(MessageBoxService* service);

    // Caption "ERROR", error icon, OK: connection and refresh failures.
    static void Error(QWidget* owner, const QString& text);
    // The error box of a manual refresh whose answer did not come in time.
    static void RefreshTimeout(QWidget* owner);
    // Caption: the executable's name; warning icon, OK.
    static void Application(QWidget* owner, const QString& text);
    // Information icon, OK and Cancel; true when the operator chose OK.
    static bool Confirm(QWidget* owner, const QString& caption, const QString& text);
};
