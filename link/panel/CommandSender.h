#pragma once
// Sends commands in the order they were given, from a thread of its own, so
// the thread that gives them (the window's) never waits out the command pause.
// Each command has its turn: the pause, as a blocking sender pauses, then one
// write of the whole command, then the command's own follow-up on the sender's
// thread. Two turns never overlap, and the follow-up runs whether or not the
// command went out, as a blocking sender goes on to start its deadline after a
// write that sent nothing.
//
// Each command is for the line that was open when it was given, and is handed
// to the write with that line's stop: a write that tests the stop under its
// line's lock never puts a command on another line. A command given while no
// line is open is never written, and once a line is dropped none of its
// commands is, so nothing reaches a line opened later.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

class CommandSender {
public:
    using Pause = std::function<void(std::chrono::milliseconds time, std::stop_token stop)>;
    // Writes the whole command unless stop is requested; returns the count written.
    using Write = std::function<std::size_t(const std::string& command, std::stop_token stop)>;
    using Written = std::function<void()>;

    // No line is open until OpenLine.
    CommandSender(std::chrono::milliseconds pauseTime, Pause pause, Write write);
    // Ends a pause in progress; what has not had its turn is neither written
    // nor followed up.
    ~CommandSender();
    CommandSender(const CommandSender&) = delete;
    CommandSender& operator=(const CommandSender&) = delete;

    // Commands given from now on are for a line just opened.
    void OpenLine();
    // Commands given from now on are never written; those given before are,
    // each in its turn (an orderly close waits for them with AfterQueued).
    void CloseLine();
    // The line is gone: no command given so far that is not on it yet, nor any
    // given until the next OpenLine, is written. Each still has its turn and
    // its follow-up. Returns at once: a write under way finishes by itself.
    void Drop();

    // Returns at once. written runs on the sender's thread after the command's
    // turn, once its write has returned or been left out.
    void Queue(std::string command, Written written = {});
    // Returns at once. done runs on the sender's thread once every command
    // given before it has had its turn; it takes no pause and writes nothing.
    void AfterQueued(Written done);
    // True when no command waits for its turn or is having it.
    bool Idle() const;
    // Returns once every command given before has had its turn.
    void WaitUntilIdle();

private:
    struct Item {
        std::optional<std::string> command;  // none: only the follow-up
        Written written;
        std::stop_source line{std::nostopstate};  // set as it is queued
    };
    void Add(Item item);
    void Run(std::stop_token stop);
    static std::stop_source ClosedLine();

    std::chrono::milliseconds pauseTime_;
    Pause pause_;
    Write write_;
    mutable std::mutex lock_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::deque<Item> queue_;
    std::stop_source line_ = ClosedLine();  // the line of the commands given now
    std::stop_source turn_{std::nostopstate};  // the line of the command having its turn
    bool busy_ = false;
    std::jthread worker_;  // last, so it ends before the rest goes
};
