#include "PollThread.h"

#include "CommandSet.h"
#include "PanelKinds.h"
#include "DeviceSession.h"
#include "MessageTarget.h"
#include "Protocol.h"

#include <chrono>

namespace {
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
        // The whole pause, even when the answer is in sooner: the pages fill,
        // and the name request follows, no sooner than the device's pacing
        // allows; a device that answers late meets the start-up deadline.
        // Only the connection's end cuts it short.
        DeviceSession::CommandPause(kPauseAfterRequest, stop);
    }
}
