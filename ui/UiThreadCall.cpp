#include "UiThreadCall.h"

#include "WrittenRelay.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

struct Completion {
    std::mutex lock;
    std::condition_variable_any done;
    bool ran = false;
};

}  // namespace

bool UiThreadCall::Run(QObject* context, std::function<void()> operation, std::stop_token stop)
{
    auto completion = std::make_shared<Completion>();
    QMetaObject::invokeMethod(
        context,
        [completion, stop, operation = std::move(operation)] {
            // The stop is requested on this same thread, so a worker told to
            // stop before this turn came never has its operation run.
            if (!stop.stop_requested())
                operation();
            {
                std::lock_guard hold(completion->lock);
                completion->ran = true;
            }
            completion->done.notify_all();
        },
        Qt::QueuedConnection);

    std::unique_lock hold(completion->lock);
    return completion->done.wait(hold, stop, [&] { return completion->ran; }) && !stop.stop_requested();
}

CommandSender::Written UiThreadCall::AfterWrite(QObject* context, const DeviceSession& session,
                                                std::function<void()> operation)
{
    return WrittenRelay::For(context).Keep(session, std::move(operation));
}
