#pragma once
// Lets the event loop run until a condition holds; false if it never does
// within a generous bound (a hung test fails instead of hanging).

#include <QDeadlineTimer>
#include <QTest>

template <class Condition>
bool WaitUntil(Condition condition, int boundMs = 10000)
{
    const QDeadlineTimer deadline(boundMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}
