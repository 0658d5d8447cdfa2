#pragma once
// The body of the thread that keeps a live connection's windows current: each
// part of the snapshot that the parser announces as ready is shown at once by
// the window that shows it, on the UI thread, in a fixed order. Between
// announcements the thread sleeps; it does not poll.

#include <functional>
#include <stop_token>

class ConnectionFlags;
class QObject;

class UpdaterThread {
public:
    // The show operations, run on the UI thread; each lowers its ready flag.
    struct Shows {
        std::function<void()> name;
        std::function<void()> routing;
        std::function<void()> edid;
        std::function<void()> net;
    };

    static void Run(std::stop_token stop, const ConnectionFlags& flags, QObject* uiContext, Shows shows);
};
