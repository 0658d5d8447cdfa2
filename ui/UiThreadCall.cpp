#include "UiThreadCall.h"

#include <QCoreApplication>
#include <QPointer>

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
    // Posted to the application, which outlives every window: the window may
    // be gone by the time the sender's thread has written. The guard made
    // here is read only on the UI thread.
    return [target = QPointer<QObject>(context), &session, drops = session.Drops(),
            operation = std::move(operation)] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target, &session, drops, operation] {
                if (target && session.Drops() == drops)
                    operation();
            },
            Qt::QueuedConnection);
    };
}
