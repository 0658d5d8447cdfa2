#pragma once
// The hub's log: one line per event on standard error, so that the journal
// keeps each as one entry. Lines are written whole, from any thread. Tests put
// a sink of their own in place. Nothing secret is ever passed here.
//
// A line said again and again (a client that keeps sending a wrong token)
// cannot flood the journal: the same text is written at most kRepeatBurst
// times in kRepeatWindow; what was left out is counted in one line once the
// window has passed.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

class HubLog {
public:
    using Sink = std::function<void(const std::string& line)>;
    static constexpr int kRepeatBurst = 10;
    static constexpr std::chrono::seconds kRepeatWindow{10};

    // Writes "hdmi-matrix-hub: <text>" as one line.
    static void Line(std::string_view text);
    // Replaces where lines go; an empty sink goes back to standard error.
    static void SetSink(Sink sink);
};
