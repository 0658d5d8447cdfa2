#pragma once
// A private X server (Xvfb) for one test, on a display number the server picks
// itself (-displayfd), so parallel runs never share or race for a display.
// Stopped when the object goes.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

class XvfbDisplay {
public:
    XvfbDisplay()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // The server's own messages (keymap warnings) would only clutter the test's output.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24",
                              "-nolisten", "tcp", "-noreset", nullptr};
        if (::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (pid_ > 0)
            ReadDisplayNumber(fds[0]);
        ::close(fds[0]);
    }
    ~XvfbDisplay()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // ":N" once the server accepts connections; empty when it did not start.
    const std::string& Name() const { return name_; }

private:
    // The server writes its display number and a line feed once it is ready.
    void ReadDisplayNumber(int fd)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string number;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const int polled = ::poll(&ready, 1, static_cast<int>(left.count()) + 1);
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled <= 0)
                return;
            char c = 0;
            const ssize_t got = ::read(fd, &c, 1);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return;  // the server ended before it was ready
            if (c == '\n') {
                if (!number.empty())
                    name_ = ":" + number;
                return;
            }
            number += c;
        }
    }

    pid_t pid_ = -1;
    std::string name_;
};
