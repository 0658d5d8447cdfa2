#pragma once
// The body of the thread that keeps a live connection's windows current: each
// kind of data that the parser announces as ready is shown at once by the
// window that shows it, on the UI thread, in the order of the table of kinds.
// Between announcements the thread sleeps; it does not poll.

#include <stop_token>

class ConnectionFlags;
class DataViews;
class UiThreadCall;

class UpdaterThread {
public:
    // views' shows run on the UI thread; each lowers its kind's ready flag.
    static void Run(std::stop_token stop, const ConnectionFlags& flags, const UiThreadCall& ui, const DataViews& views);
};
