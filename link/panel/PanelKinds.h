#pragma once
// The panel's columns of the table of kinds (DataKinds): the flags that
// announce each kind through the refresh cycle, and the window timer and
// deadline of a manual request for it. The parser's session raises a kind's
// ready and replied flags once it is stored; the updater shows it and lowers
// the ready flag; a manual request's deadline shows it and lowers the replied
// flag, or reports that nothing came.
//
// Everything of the panel that goes through the cycle reads this table
// instead of listing the kinds again: the session, the poll's "whole state is
// in" test, the updater's order and the pages' deadlines.

#include "ConnectionFlags.h"
#include "DataKinds.h"

#include <span>

// A kind is shown in one of two forms: for the updater, which lowers the ready
// flag, or at a manual request's deadline, which lowers the replied flag.
enum class RefreshForm { Updater, Manual };

struct PanelKindInfo {
    using FlagMember = ConnectionFlags::Flag ConnectionFlags::*;

    DataKind kind;
    FlagMember ready;    // decoded, not yet shown by the updater
    FlagMember replied;  // decoded since the last manual refresh was shown
    int timerId;         // the refresh deadline's window timer
    int deadlineMs;      // how long a manual request waits
};

class PanelKinds {
public:
    // In the order of DataKinds::All().
    static std::span<const PanelKindInfo> All();
    static const PanelKindInfo& Of(DataKind kind);

    static ConnectionFlags::Flag& Flag(ConnectionFlags& flags, DataKind kind, RefreshForm form);
    static const ConnectionFlags::Flag& Flag(const ConnectionFlags& flags, DataKind kind, RefreshForm form);
    // The announcement of a freshly stored kind: ready, then replied.
    static void Announce(ConnectionFlags& flags, DataKind kind);
    // Each of what a parse decoded, in its order.
    static void Announce(ConnectionFlags& flags, std::span<const DataKind> kinds);
    // True when every kind of the whole state has this form's flag raised:
    // ready flags for the poll of a new connection, replied flags for a
    // request that waits for everything.
    static bool WholeStateIn(const ConnectionFlags& flags, RefreshForm form);
};
