/*
 * Shapes the program's standard message boxes and sends each through Current(), which picks the
 * installed service or falls back to one real one. The static helpers never reach a box class
 * themselves, so a single Install call redirects them all.
 */
#include "MessageBoxService.h"

#include "QtMessageBoxService.h"

#include <QCoreApplication>

namespace {
MessageBoxService* installed = nullptr;
}

MessageBoxService& MessageBoxService::Current()
{
    static QtMessageBoxService real;
    return installed != nullptr ? *installed : real;
}

MessageBoxService* MessageBoxService::Install(MessageBoxService* service)
{
    // The service is borrowed, not owned: whoever installs it puts the returned one back before
    // destroying it.
    MessageBoxService* previous = installed;
    installed = service;
    return previous;
}

void MessageBoxService::Error(QWidget* owner, const QString& text)
{
    Current().Show(owner, QStringLiteral("ERROR"), text, MessageIcon::Error, MessageButtons::Ok);
}

void MessageBoxService::RefreshTimeout(QWidget* owner)
{
    Error(owner, QStringLiteral("Sorry...\r\nManual refresh timeout...\r\nPlease try again..."));
}

void MessageBoxService::Application(QWidget* owner, const QString& text)
{
    Current().Show(owner, QCoreApplication::applicationName(), text, MessageIcon::Warning, MessageButtons::Ok);
}

bool MessageBoxService::Confirm(QWidget* owner, const QString& caption, const QString& text)
{
    return Current().Show(owner, caption, text, MessageIcon::Information, MessageButtons::OkCancel)
        == MessageAnswer::Ok;
}
