/*
 * Sends each log entry as one prefixed line either to a sink set by SetSink or, without one, to
 * standard error. A single mutex covers both choosing the sink and writing, so entries from
 * several threads do not mix.
 */
#include "HubLog.h"

#include <cerrno>
#include <mutex>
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

}  // namespace

void HubLog::Line(std::string_view text)
{
    std::string line = "hdmi-matrix-hub: ";
    // A line break inside the text (a device name, say) would split the entry.
    for (char c : text)
        line += (c == '\n' || c == '\r') ? ' ' : c;
    std::lock_guard hold(Lock());
    if (CurrentSink()) {
        // The sink runs with the lock held, so it must not call Line or SetSink: std::mutex is not
        // recursive.
        CurrentSink()(line);
        return;
    }
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        // write() may take only part of the line, so the loop sends the rest. EINTR is retried;
        // another failure drops what is left.
        const ssize_t done = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (done > 0)
            rest.remove_prefix(static_cast<std::size_t>(done));
        else if (done < 0 && errno == EINTR)
            continue;
        else
            break;
    }
}

void HubLog::SetSink(Sink sink)
{
    std::lock_guard hold(Lock());
    CurrentSink() = std::move(sink);
}
