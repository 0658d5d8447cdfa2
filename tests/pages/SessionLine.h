#pragma once
// A session whose channel is open on a pseudo-terminal, so a page test sees the
// exact bytes the page put on the line. The test plays the device on the master.

#include "DeviceSession.h"
#include "PtyPair.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

class SessionLine {
public:
    explicit SessionLine(DeviceSession& session) : session_(session)
    {
        EXPECT_TRUE(pty_.Valid());
        EXPECT_TRUE(session_.OpenChannel(pty_.SlavePath(), 115200));
    }
    ~SessionLine() { session_.ClosePort(); }
    SessionLine(const SessionLine&) = delete;
    SessionLine& operator=(const SessionLine&) = delete;

    // Everything written since the last call. A marker byte that no command
    // holds is written behind it, so bytes still on their way are waited for
    // and nothing written later is taken. It is queued behind the window's
    // commands, so it comes after every one queued before the call; what their
    // writes started on the window's thread (a deadline) has run on return.
    std::string Written()
    {
        constexpr char kMarker = '\x01';
        session_.Queue(std::string(1, kMarker));
        std::string bytes;
        while (bytes.empty() || bytes.back() != kMarker) {
            const std::string more = pty_.Read(1, std::chrono::seconds(5));
            if (more.empty()) {
                ADD_FAILURE() << "the line went quiet before the marker came";
                return bytes;
            }
            bytes += more;
        }
        bytes.pop_back();
        QCoreApplication::processEvents();
        return bytes;
    }

private:
    DeviceSession& session_;
    PtyPair pty_;
};
