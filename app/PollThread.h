#pragma once
// The body of the thread that polls a freshly opened connection: it sends the
// status request for everything until the routing, EDID and network parts of
// the snapshot have all come in, then tells the main window once.

#include <memory>
#include <stop_token>

class DeviceSession;
class MessageTarget;

class PollThread {
public:
    static void Run(std::stop_token stop, DeviceSession& session, std::shared_ptr<const MessageTarget> mainWindow);

    // True when every kind of the whole state has been decoded and not yet shown.
    static bool InitialDataIn(const DeviceSession& session);
};
