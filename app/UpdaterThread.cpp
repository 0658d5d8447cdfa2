#include "UpdaterThread.h"

#include "ConnectionFlags.h"
#include "UiThreadCall.h"

void UpdaterThread::Run(std::stop_token stop, const ConnectionFlags& flags, QObject* uiContext, Shows shows)
{
    const std::pair<const ConnectionFlags::Flag*, std::function<void()>*> inOrder[] = {
        {&flags.nameReady, &shows.name},
        {&flags.routingReady, &shows.routing},
        {&flags.edidReady, &shows.edid},
        {&flags.netReady, &shows.net},
    };
    while (!stop.stop_requested()) {
        // Read before the tests, so a raise that comes after them wakes the wait.
        const std::uint64_t seen = flags.Raises();
        bool shown = false;
        for (const auto& [flag, show] : inOrder) {
            if (!flag->IsRaised())
                continue;
            if (!UiThreadCall::Run(uiContext, *show, stop))
                return;  // stopped while the UI thread had not run it yet
            shown = true;
        }
        if (!shown)
            flags.WaitForRaise(seen, stop);
    }
}
