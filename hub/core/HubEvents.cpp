#include "HubEvents.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

HubEvents::HubEvents(boost::asio::io_context& loop) : loop_(loop), alive_(std::make_shared<std::atomic<bool>>(true)) {}

HubEvents::~HubEvents()
{
    alive_->store(false);
}

std::uint64_t HubEvents::Listen(Listener listener)
{
    const std::uint64_t id = next_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void HubEvents::Forget(std::uint64_t id)
{
    listeners_.erase(id);
}

void HubEvents::LinkChanged()
{
    // One handler in the queue at a time: the changes after it was posted
    // are read by the listeners when it runs.
    if (linkPending_.exchange(true))
        return;
    boost::asio::post(loop_, [this, alive = alive_] {
        if (!alive->load())
            return;
        linkPending_.store(false);
        Tell(Change::Link);
    });
}

void HubEvents::ConfigChanged()
{
    Tell(Change::Config);
}

void HubEvents::Tell(Change change)
{
    // A listener may come or go while the others hear: each hears only while
    // it is still subscribed.
    std::uint64_t last = 0;
    for (auto at = listeners_.upper_bound(last); at != listeners_.end(); at = listeners_.upper_bound(last)) {
        last = at->first;
        Listener listener = at->second;
        listener(change);
    }
}
