#include "UpdaterThread.h"

#include "ConnectionFlags.h"
#include "PanelKinds.h"
#include "DataViews.h"
#include "UiThreadCall.h"

void UpdaterThread::Run(std::stop_token stop, const ConnectionFlags& flags, const UiThreadCall& ui, const DataViews& views)
{
    while (!stop.stop_requested()) {
        // Read before the tests, so a raise that comes after them wakes the wait.
        const std::uint64_t seen = flags.Raises();
        bool shown = false;
        for (const PanelKindInfo& kind : PanelKinds::All()) {
            if (!(flags.*kind.ready).IsRaised() || !views.Shows(kind.kind))
                continue;
            if (!ui.Run([&] { views.ShowKind(kind.kind, RefreshForm::Updater); }, stop))
                return;  // stopped while the UI thread had not run it yet
            shown = true;
        }
        if (!shown)
            flags.WaitForRaise(seen, stop);
    }
}
