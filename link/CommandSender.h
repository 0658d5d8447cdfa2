#pragma once
// Sends commands in the order they were queued, from a thread of its own, so
// the thread that queues one (the window's) never waits out the command pause.
// Each command is paused before as a blocking sender pauses, then written whole
// by one call of the write; two commands never overlap. After each write the
// command's own follow-up runs on the sender's thread.
//
// Drop() forgets the commands not yet written and ends a pause in progress:
// the write it then makes is handed a stop already requested, so a write that
// tests the stop under its line's lock writes nothing after the drop.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

class CommandSender {
public:
    using Pause = std::function<void(std::chrono::milliseconds time, std::stop_token stop)>;
    // Writes the whole command unless stop is requested; returns the count written.
    using Write = std::function<std::size_t(const std::string& command, std::stop_token stop)>;
    using Written = std::function<void()>;

    CommandSender(std::chrono::milliseconds pauseTime, Pause pause, Write write);
    ~CommandSender();
    CommandSender(const CommandSender&) = delete;
    CommandSender& operator=(const CommandSender&) = delete;

    // Returns at once. written runs on the sender's thread once the command
    // has been written (or the write was tried and found the line closed); it
    // does not run for a command dropped before its write.
    void Queue(std::string command, Written written = {});
    // Returns once a write in progress is done.
    void Drop();

private:
    struct Item {
        std::string command;
        Written written;
    };
    void Run(std::stop_token stop);

    std::chrono::milliseconds pauseTime_;
    Pause pause_;
    Write write_;
    std::mutex lock_;
    std::condition_variable_any wake_;
    std::deque<Item> queue_;
    std::stop_source drop_;
    std::mutex writing_;  // held through each write
    std::jthread worker_;  // last, so it ends before the rest goes
};
