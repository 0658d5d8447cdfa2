#include "HubLog.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}

HubLog::Sink& CurrentSink()
{
    static HubLog::Sink sink;
    return sink;
}

using Clock = std::chrono::steady_clock;

// The texts said lately: when each began its window, and how often since.
struct Repeat {
    Clock::time_point since;
    int said = 0;
    long long left = 0;  // left out in this window
};

std::map<std::string, Repeat>& Repeats()
{
    static std::map<std::string, Repeat> repeats;
    return repeats;
}

// Kept bounded: many different lines are not repeats.
constexpr std::size_t kRepeatsKept = 256;

void Write(const std::string& text);

// The counts of texts whose window has passed; lock held.
void SayLeftOut(Clock::time_point now)
{
    auto& repeats = Repeats();
    for (auto it = repeats.begin(); it != repeats.end();) {
        if (now - it->second.since < HubLog::kRepeatWindow) {
            ++it;
            continue;
        }
        if (it->second.left > 0)
            Write("hdmi-matrix-hub: left out " + std::to_string(it->second.left) + " more of this line in "
                  + std::to_string(HubLog::kRepeatWindow.count()) + " s: " + it->first);
        it = repeats.erase(it);
    }
}

// Writes one whole line; lock held.
void Write(const std::string& line)
{
    if (CurrentSink()) {
        CurrentSink()(line);
        return;
    }
    std::string whole = line + '\n';
    std::string_view rest = whole;
    while (!rest.empty()) {
        const ssize_t done = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (done > 0)
            rest.remove_prefix(static_cast<std::size_t>(done));
        else if (done < 0 && errno == EINTR)
            continue;
        else
            break;
    }
}

}  // namespace

void HubLog::Line(std::string_view text)
{
    std::string body;
    // A line break inside the text (a device name, say) would split the entry.
    for (char c : text)
        body += (c == '\n' || c == '\r') ? ' ' : c;
    std::lock_guard hold(Lock());
    const Clock::time_point now = Clock::now();
    SayLeftOut(now);
    auto& repeats = Repeats();
    auto found = repeats.find(body);
    if (found == repeats.end() && repeats.size() < kRepeatsKept)
        found = repeats.emplace(body, Repeat{now, 0, 0}).first;
    if (found != repeats.end() && ++found->second.said > kRepeatBurst) {
        ++found->second.left;
        return;
    }
    Write("hdmi-matrix-hub: " + body);
}

void HubLog::SetSink(Sink sink)
{
    std::lock_guard hold(Lock());
    CurrentSink() = std::move(sink);
    Repeats().clear();  // a new sink starts afresh
}
