/*
 * Runs functions from worker threads on the context's thread, taken in queue order. Run and Post
 * append a job under the lock and ring the bell, which the watch answers with Deliver. Run also
 * shares a Completion with its job and waits until Deliver marks it or a stop is requested. Close,
 * on the context's destruction, ends queueing and drops what is left.
 */
#include "UiThreadCall.h"

#include "DoorbellWatch.h"
#include "WrittenRelay.h"

#include <condition_variable>
#include <utility>

namespace {

// Shared by the waiting worker and its job, so it outlives a Run that gave up early.
struct Completion {
    std::mutex lock;
    std::condition_variable_any done;
    bool ran = false;
};

}  // namespace

struct UiThreadCall::Job {
    std::function<void()> operation;
    std::stop_token stop;
    std::shared_ptr<Completion> completion;
};

std::shared_ptr<UiThreadCall> UiThreadCall::For(QObject* context)
{
    std::shared_ptr<UiThreadCall> caller(new UiThreadCall);
    const std::weak_ptr<UiThreadCall> weak = caller;
    new DoorbellWatch(
        caller->bell_,
        [weak] {
            if (const auto alive = weak.lock())
                alive->Deliver();
        },
        context);
    QObject::connect(context, &QObject::destroyed, [weak] {
        if (const auto alive = weak.lock())
            alive->Close();
    });
    return caller;
}

UiThreadCall::~UiThreadCall() = default;

bool UiThreadCall::Run(std::function<void()> operation, std::stop_token stop) const
{
    auto completion = std::make_shared<Completion>();
    {
        std::lock_guard hold(lock_);
        if (!closed_)
            jobs_.push_back(Job{std::move(operation), stop, completion});
    }
    bell_->Ring();

    std::unique_lock hold(completion->lock);
    // False does not prove the operation was skipped: a stop requested while it ran gives false as
    // well. After Close nothing is queued, and only a stop ends the wait.
    return completion->done.wait(hold, stop, [&] { return completion->ran; }) && !stop.stop_requested();
}

void UiThreadCall::Post(std::function<void()> operation) const
{
    {
        std::lock_guard hold(lock_);
        if (closed_)
            return;
        jobs_.push_back(Job{std::move(operation), {}, nullptr});
    }
    bell_->Ring();
}

void UiThreadCall::Deliver()
{
    // One at a time: an operation that opens a modal box delivers the ones
    // after it from the box's own event loop, still in order.
    for (;;) {
        Job job;
        {
            std::lock_guard hold(lock_);
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The stop is requested on this same thread, so a worker told to
        // stop before this turn came never has its operation run.
        if (!job.stop.stop_requested())
            job.operation();
        if (!job.completion)
            continue;
        {
            std::lock_guard hold(job.completion->lock);
            job.completion->ran = true;
        }
        job.completion->done.notify_all();
    }
}

void UiThreadCall::Close()
{
    // Declared outside the lock's scope, so the operations are destroyed after its release; one
    // whose destructor calls Post would otherwise block on the lock.
    std::deque<Job> forgotten;
    {
        std::lock_guard hold(lock_);
        closed_ = true;
        forgotten = std::exchange(jobs_, {});
    }
}

CommandSender::Written UiThreadCall::AfterWrite(QObject* context, std::function<void()> operation)
{
    return WrittenRelay::For(context).Keep(std::move(operation));
}
