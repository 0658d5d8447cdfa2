/*
 * Starts a child with posix_spawn, keeps the parent's ends of its pipes, and collects what it
 * writes in seen_ and errorsSeen_, which only grow. A pid_ of -1 means there is no child to signal
 * or wait for, because it never started or was already reaped; the methods that reap it reset
 * pid_. Callers either let ShellLine do a whole run, or talk to the child with Send and ReadUntil
 * and then end it through one of the waiting methods.
 */
#include "ProgramRun.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// Resetting to -1 makes a second call harmless; otherwise it could close an unrelated file that
// had since been given the same number.
void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// One read into text; false at the end of the pipe or on an error other than EINTR.
bool ReadSome(int fd, std::string& text)
{
    char buffer[4096];
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0)
        text.append(buffer, static_cast<std::size_t>(count));
    return count > 0 || (count < 0 && errno == EINTR);
}

}  // namespace

ProgramRun::ProgramRun(std::vector<std::string> argv, Errors errors, Input input)
{
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe ends themselves out of the child, which gets only the copies dup2
    // makes. If it inherited the write end of its own input, it would never see that input end.
    if ((input == Input::Pipe && ::pipe2(in, O_CLOEXEC) != 0) || ::pipe2(out, O_CLOEXEC) != 0
        || (errors == Errors::Apart && ::pipe2(err, O_CLOEXEC) != 0)) {
        for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]})
            CloseFd(*fd);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input == Input::Pipe)
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors == Errors::Apart ? err[1] : out[1], STDERR_FILENO);
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (!argv.empty() && ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must be closed here: while the parent held a write end open, reading the
    // output would never reach its end.
    CloseFd(in[0]);
    CloseFd(out[1]);
    CloseFd(err[1]);
    input_ = in[1];
    output_ = out[0];
    errors_ = err[0];
}

ProgramRun::~ProgramRun()
{
    Kill(SIGKILL);
    CloseFd(input_);
    CloseFd(output_);
    CloseFd(errors_);
}

ProgramRun::Result ProgramRun::ShellLine(const std::string& line)
{
    ProgramRun run({"/bin/sh", "-c", line}, Errors::Apart, Input::Null);
    if (run.pid_ < 0)
        return {};
    // Reading comes before waiting, since a child blocked on a full pipe would never exit.
    run.ReadBothToEnd();
    const int status = run.Wait();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, run.seen_, run.errorsSeen_};
}

bool ProgramRun::Send(const std::string& text)
{
    std::size_t done = 0;
    while (input_ >= 0 && done < text.size()) {
        const ssize_t count = ::write(input_, text.data() + done, text.size() - done);
        if (count > 0)
            done += static_cast<std::size_t>(count);
        else if (!(count < 0 && errno == EINTR))
            break;
    }
    return done == text.size();
}

void ProgramRun::CloseInput()
{
    CloseFd(input_);
}

std::string ProgramRun::ReadUntil(const std::string& text, Ms timeout)
{
    const auto deadline = Clock::now() + timeout;
    // The search covers all output so far, so text that arrived before the call is found without
    // waiting.
    while (output_ >= 0 && seen_.find(text) == std::string::npos && Clock::now() < deadline) {
        pollfd fd{output_, POLLIN, 0};
        // The deadline can pass after the loop's check, and a negative timeout would make poll
        // wait without limit, hence the floor of 0.
        const auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
        if (::poll(&fd, 1, static_cast<int>(std::max<long>(left, 0))) <= 0)
            continue;
        if (!ReadSome(output_, seen_))
            break;
    }
    return seen_;
}

std::string ProgramRun::ErrorOutput()
{
    while (errors_ >= 0 && ReadSome(errors_, errorsSeen_)) {
    }
    return errorsSeen_;
}

void ProgramRun::ReadBothToEnd()
{
    // Both at once, so a program that fills one pipe while the other is read never stalls.
    bool outOpen = output_ >= 0, errOpen = errors_ >= 0;
    while (outOpen || errOpen) {
        // poll skips a negative descriptor; a pipe that has ended would otherwise report its
        // hangup again and again.
        pollfd fds[] = {{outOpen ? output_ : -1, POLLIN, 0}, {errOpen ? errors_ : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Any event leads to a read, not just POLLIN, because a hangup may come alone and only the
        // read shows the end.
        if (fds[0].revents != 0)
            outOpen = ReadSome(output_, seen_);
        if (fds[1].revents != 0)
            errOpen = ReadSome(errors_, errorsSeen_);
    }
}

void ProgramRun::Signal(int signal)
{
    // The check matters: kill with -1 would signal every process the test is allowed to reach.
    if (pid_ > 0)
        ::kill(pid_, signal);
}

int ProgramRun::Wait()
{
    int status = -1;
    while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
}

std::optional<int> ProgramRun::Reaped(Ms timeout)
{
    for (const auto until = Clock::now() + timeout; pid_ > 0;) {
        int status = -1;
        const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            pid_ = -1;
            return status;
        }
        // The child is checked before the clock, so even a timeout of 0 notices one that has
        // already ended.
        if ((ended < 0 && errno != EINTR) || Clock::now() >= until)
            break;
        std::this_thread::sleep_for(Ms(5));
    }
    return std::nullopt;
}

int ProgramRun::WaitForExit(Ms timeout)
{
    if (const std::optional<int> status = Reaped(timeout))
        return *status;
    Signal(SIGKILL);
    return Wait();
}

int ProgramRun::ExitCode(Ms timeout)
{
    const std::optional<int> status = Reaped(timeout);
    // The child is left running and pid_ is kept, so the caller can ask again.
    if (!status)
        return -1;
    // The text is one the output is not expected to hold, so this reads to the end of the pipe, or
    // for 200 ms if another process still has it open.
    ReadUntil("\x01", Ms(200));  // what it wrote before it ended
    // A child ended by SIGKILL, signal 9, gives 137.
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

void ProgramRun::Kill(int signal)
{
    if (pid_ > 0) {
        Signal(signal);
        Wait();
    }
}
