/*
 * Turns a notice from the sender's thread into the run of a stored operation on the context's
 * thread. Keep files the operation under a fresh number and returns a notice that adds this number
 * to the inbox and rings the bell. Deliver takes the numbers and runs their operations in the
 * order the notices came.
 */
#include "WrittenRelay.h"

#include "Doorbell.h"
#include "DoorbellWatch.h"

#include <QPointer>

#include <mutex>
#include <utility>
#include <vector>

struct WrittenRelay::Inbox {
    // Any thread.
    void Add(std::uint64_t id)
    {
        {
            std::lock_guard hold(lock);
            if (closed)
                return;
            written.push_back(id);
        }
        bell->Ring();
    }
    // The UI thread, once the bell is answered.
    std::vector<std::uint64_t> Take()
    {
        std::lock_guard hold(lock);
        return std::exchange(written, {});
    }
    void Close()
    {
        std::lock_guard hold(lock);
        closed = true;
        written.clear();
    }

    const std::shared_ptr<const Doorbell> bell = std::make_shared<Doorbell>();
    std::mutex lock;
    std::vector<std::uint64_t> written;
    bool closed = false;
};

WrittenRelay& WrittenRelay::For(QObject* context)
{
    // Direct children only: a search through all descendants could return the relay of a child
    // object.
    if (auto* relay = context->findChild<WrittenRelay*>(QString(), Qt::FindDirectChildrenOnly))
        return *relay;
    return *new WrittenRelay(context);
}

WrittenRelay::WrittenRelay(QObject* context)
    : QObject(context), inbox_(std::make_shared<Inbox>())
{
    new DoorbellWatch(inbox_->bell, [this] { Deliver(); }, this);
}

WrittenRelay::~WrittenRelay()
{
    // Notices still on their way find the inbox closed; what is kept goes here.
    inbox_->Close();
}

CommandSender::Written WrittenRelay::Keep(std::function<void()> operation)
{
    const std::uint64_t id = next_++;
    kept_.emplace(id, std::move(operation));
    // The notice shares the inbox, not the relay, so it can still be called after the relay is
    // gone.
    return [inbox = inbox_, id] { inbox->Add(id); };
}

void WrittenRelay::Deliver()
{
    const QPointer<WrittenRelay> alive(this);
    for (const std::uint64_t id : inbox_->Take()) {
        const auto found = kept_.find(id);
        if (found == kept_.end())
            continue;
        // Out of the map before it runs, so the operation may call Keep, and a second notice with
        // the same number finds nothing.
        const std::function<void()> operation = std::move(found->second);
        kept_.erase(found);
        operation();
        // An operation may close its context, and this relay with it.
        if (!alive)
            return;
    }
}
