/*
 * Decides at the end of a waiting period whether a manual refresh got its data. Start arms the
 * kind's timer; OnTick stops it and runs one of the two actions.
 */
#include "RefreshDeadline.h"

#include "WindowTimers.h"

// timers and flags are kept as references, so both must outlive this object.
RefreshDeadline::RefreshDeadline(WindowTimers& timers, const ConnectionFlags& flags, DataKind kind,
                                 Action showManual, Action timedOut, AfterTimeout after)
    : timers_(timers), flags_(flags), kind_(kind), showManual_(std::move(showManual)),
      timedOut_(std::move(timedOut)), after_(after)
{
}

void RefreshDeadline::Start()
{
    Start(PanelKinds::Of(kind_).deadlineMs);
}

void RefreshDeadline::Start(int periodMs)
{
    timers_.Start(PanelKinds::Of(kind_).timerId, periodMs);
}

bool RefreshDeadline::OnTick(int id)
{
    if (id != PanelKinds::Of(kind_).timerId)
        return false;
    // Stopped before the timeout action, so no second tick comes while a box
    // it shows is open.
    timers_.Stop(id);
    // Read only at the tick: a reply that comes early does not shorten the wait.
    if (PanelKinds::Flag(flags_, kind_, RefreshForm::Manual).IsRaised()) {
        showManual_();
        return true;
    }
    timedOut_();
    if (after_ == AfterTimeout::StopAgain)
        timers_.Stop(id);
    return true;
}
