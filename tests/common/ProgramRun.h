#pragma once
// A program run by a test as a child process, with its standard output (and
// error, apart or merged into it) on pipes that the test reads, and its
// input on a pipe or on /dev/null. A program still running when the run
// goes is killed and reaped.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class ProgramRun {
public:
    enum class Errors { Apart, WithOutput };
    enum class Input { Pipe, Null };

    // What a program that ran to its end gave: its exit code (-1 when a
    // signal ended it or it could not start), its output and its error output.
    struct Result {
        int status = -1;
        std::string out;
        std::string err;
    };

    // argv[0] is the program's path.
    explicit ProgramRun(std::vector<std::string> argv, Errors errors = Errors::Apart, Input input = Input::Pipe);
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Runs a line through /bin/sh (so the line's quoting, redirections and
    // "env ..." work as typed) with nothing on its input, to its end.
    static Result ShellLine(const std::string& line);

    // Writes to the program's input pipe; false when not all of it went.
    bool Send(const std::string& text);
    void CloseInput();

    // Output until it holds the text, it ends, or the time is up; all output so far.
    std::string ReadUntil(const std::string& text, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    const std::string& Seen() const { return seen_; }
    // Its whole error output (apart), read to its end: call it once the program has ended.
    std::string ErrorOutput();

    void Signal(int signal);
    // The wait status as waitpid gives it, once the program ends.
    int Wait();
    // The wait status, once it has ended by itself within the time; killed
    // (and so failing any exit-code check) when it has not.
    int WaitForExit(std::chrono::milliseconds timeout);
    // The exit code once it ends within the time (128 + the signal that ended
    // it), with what it wrote before it ended read in; -1 when still running.
    int ExitCode(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    // Sends the signal and reaps the program.
    void Kill(int signal);

private:
    std::optional<int> Reaped(std::chrono::milliseconds timeout);
    void ReadBothToEnd();

    int pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int errors_ = -1;
    std::string seen_;
    std::string errorsSeen_;
};
