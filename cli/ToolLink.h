#pragma once
// hdmi-matrix's line to the device: the panel's session (channel, parser,
// snapshot, one send path) without its monitor thread. The tool has one thing
// to wait for at a time, so it waits on the port itself and takes a reply as
// complete the moment its frames decode, not after the panel's fixed gather.

#include "DeviceSession.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

class PosixSerialDevice;

class ToolLink {
public:
    // What a request waits for.
    enum class Reply { Everything, Routing, Edid, Net, Name };
    enum class Outcome { Decoded, Silent, WriteFailed, PortGone };

    ToolLink();
    // Closes the port once what was written has left it.
    ~ToolLink();
    ToolLink(const ToolLink&) = delete;
    ToolLink& operator=(const ToolLink&) = delete;

    // False with the reason, in words for the user, when the port cannot be
    // opened and set up.
    bool Open(const std::string& port, std::uint32_t baud, std::string& reason);
    // True when the whole command went out.
    bool Send(std::string_view command);
    // True once the line has gone away (a USB adapter pulled): nothing will
    // come from it or go out on it any more.
    bool PortGone();
    // Sends the request, then reads until the reply's parts are decoded or the
    // time-out (counted from the write) has passed.
    Outcome Ask(std::string_view request, Reply reply, std::chrono::milliseconds timeout);

    const DeviceSnapshot& Snapshot() const { return session_.snapshot; }

    // The words for an errno of opening a port.
    static std::string OpenFailureText(int error);

private:
    bool Decoded(Reply reply) const;
    void DiscardQueued();
    void ReadInto(std::vector<std::uint8_t>& received);

    PosixSerialDevice* device_;  // owned by the session's channel
    DeviceSession session_;
};
