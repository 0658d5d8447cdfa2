#pragma once
// Runs the event loop until what proves a timed event holds, and tells when it
// first did. The loop never sleeps past a due timer and the condition is
// looked at every millisecond, so the time is the event's own to within about
// one: a tick that comes early shows as early.

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

namespace event_timing {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// How late a tick may come on a loaded machine. Never early: a deadline
// starts once its request's write has returned.
inline constexpr std::chrono::milliseconds kTickSlack{100};

// The first time condition held, or nothing once timeout has passed.
inline std::optional<Clock::time_point> TimeWhen(const std::function<bool()>& condition,
                                                 std::chrono::milliseconds timeout)
{
    if (condition())
        return Clock::now();
    std::optional<Clock::time_point> at;
    QEventLoop loop;
    QTimer look;
    look.setTimerType(Qt::PreciseTimer);
    look.setInterval(1);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (condition()) {
            at = Clock::now();
            loop.quit();
        }
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    look.start();
    loop.exec();
    return at;
}

// What happened came period after start, never sooner and at most the slack later.
// Wait for what happened before reading start from a record: a call's
// arguments are evaluated in no set order (GCC last first, clang first first).
inline ::testing::AssertionResult PeriodAfter(Clock::time_point start, std::optional<Clock::time_point> happened,
                                              std::chrono::milliseconds period)
{
    if (!happened)
        return ::testing::AssertionFailure() << "it never came";
    const Ms after = *happened - start;
    // A millisecond for the timer's own rounding.
    if (after < period - std::chrono::milliseconds(1) || after > period + kTickSlack)
        return ::testing::AssertionFailure() << "it came " << after.count() << " ms after, not " << period.count()
                                             << " ms (up to " << kTickSlack.count() << " ms later)";
    return ::testing::AssertionSuccess() << "it came " << after.count() << " ms after";
}

}  // namespace event_timing
