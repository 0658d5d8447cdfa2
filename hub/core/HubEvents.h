#pragma once
// Tells the hub's live parts (a page's event stream, a broker bridge) that
// something they show has changed: the link's state, which changes on the
// link's thread, or the configuration (labels, presets). Listeners hear on
// the event loop's thread, where they read the state and the configuration
// without locks of their own. A burst of link changes is heard once: a
// listener reads the state as it is when it hears, not each step.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

// Named only: Asio's headers stay in the sources that run the loop.
namespace boost::asio {
class io_context;
}

class HubEvents {
public:
    enum class Change { Link, Config };
    using Listener = std::function<void(Change)>;

    explicit HubEvents(boost::asio::io_context& loop);
    ~HubEvents();
    HubEvents(const HubEvents&) = delete;
    HubEvents& operator=(const HubEvents&) = delete;

    // Loop thread. The number ends the subscription with Forget(); a listener
    // may forget itself or another while it hears.
    std::uint64_t Listen(Listener listener);
    void Forget(std::uint64_t id);

    // Any thread.
    void LinkChanged();
    // Loop thread, after the change is on disk.
    void ConfigChanged();

private:
    void Tell(Change change);

    boost::asio::io_context& loop_;
    // Shared with the posted handlers, which may outlive this object in the
    // loop's queue: they check it before they touch anything.
    std::shared_ptr<std::atomic<bool>> alive_;
    std::atomic<bool> linkPending_{false};
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t next_ = 1;
};
