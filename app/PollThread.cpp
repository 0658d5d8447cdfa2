#include "PollThread.h"

#include "CommandSet.h"
#include "PanelKinds.h"
#include "DeviceSession.h"
#include "MessageTarget.h"
#include "Protocol.h"

#include <chrono>

namespace {
using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPauseAfterRequest{1000};
}  // namespace

bool PollThread::InitialDataIn(const DeviceSession& session)
{
    return PanelKinds::WholeStateIn(session.Flags(), RefreshForm::Updater);
}

void PollThread::Run(std::stop_token stop, DeviceSession& session, std::shared_ptr<const MessageTarget> mainWindow)
{
    const std::string request = CommandSet::StatusAll();
    while (!stop.stop_requested()) {
        if (InitialDataIn(session)) {
            mainWindow->Post(protocol::WM_INITIAL_DATA_READY, protocol::WM_INITIAL_DATA_READY, 0);
            return;
        }
        session.Send(request, stop);

        // The device answers within the pause; once the last needed part is in,
        // there is nothing left to wait for, so the pause ends early. Nothing
        // goes on the line sooner or more often for it.
        const auto until = Clock::now() + kPauseAfterRequest;
        for (;;) {
            const std::uint64_t seen = session.Flags().Raises();
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            if (InitialDataIn(session) || stop.stop_requested() || left.count() <= 0)
                break;
            session.Flags().WaitForRaise(seen, stop, left);
        }
    }
}
