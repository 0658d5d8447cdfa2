#pragma once
// A program that a benchmark starts (the hub, the simulator) and measures from
// the outside: its output thrown away, its CPU time and resident memory read
// from /proc, stopped with SIGTERM.

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

class BenchProcess {
public:
    // args[0] is the program's path. input: when given, the program's
    // standard input is a pipe and this gets its write end; else /dev/null.
    // -1 when it could not start.
    static pid_t Spawn(std::vector<std::string> args, int* input = nullptr);
    // utime + stime in clock ticks, and the resident memory in KiB.
    static std::pair<long, long> Usage(pid_t pid);
    // SIGTERM, then waits for it to end.
    static void Stop(pid_t pid);
};
