#pragma once
// The deadline of a manual refresh, the same for every kind of device data: the
// request starts the kind's one-shot window timer; at the tick the window shows
// the kind in its manual form when the kind's replied flag is raised (any reply
// decoded since the last manual refresh counts, since the request lowers
// nothing), and otherwise tells the operator in the window's own way. The
// timer id, period and flag come from the table of kinds.

#include "PanelKinds.h"

#include <functional>

class WindowTimers;

class RefreshDeadline {
public:
    using Action = std::function<void()>;
    // Whether the timer is stopped once more when the timeout action returns,
    // so that nothing started while a modal box was open survives it.
    enum class AfterTimeout { Done, StopAgain };

    // showManual shows the kind and lowers its replied flag; timedOut says
    // that nothing came.
    RefreshDeadline(WindowTimers& timers, const ConnectionFlags& flags, DataKind kind, Action showManual,
                    Action timedOut, AfterTimeout after = AfterTimeout::Done);

    // Starts the timer with the kind's deadline, or with periodMs; a running
    // one starts afresh.
    void Start();
    void Start(int periodMs);
    // The window's tick handler hands every tick here; false when id is not
    // this deadline's timer.
    bool OnTick(int id);

private:
    WindowTimers& timers_;
    const ConnectionFlags& flags_;
    DataKind kind_;
    Action showManual_;
    Action timedOut_;
    AfterTimeout after_;
};
