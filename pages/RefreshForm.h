#pragma once
// A page shows a freshly decoded part of the snapshot in one of two forms: for
// the updater thread, which lowers the part's ready flag, or at the tick of the
// page's own refresh timer, which lowers its replied flag.
enum class RefreshForm { Updater, Manual };
