// The headless link's own CPU per command, against the simulator on a
// pseudo-terminal: the CPU time of the thread that runs the link (sending,
// waiting, reading and decoding) per command it puts on the line, for
// routes confirmed by their read-back, for routes sent back to back and
// confirmed together, and for status requests of the whole state. The
// simulator answers on threads of its own, so its work is not counted. The
// gap between commands is the device's, waited on the line as the hub does.
// Its own main: each figure is one timed run, not a loop of one call.
#include "DeviceLink.h"
#include "DeviceRequests.h"
#include "MatrixSimulator.h"
#include "RequestBatch.h"
#include "RequestRunner.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <variant>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

double ThreadCpuMicroseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// A private runtime folder, so the simulator's published port is the bench's own.
class RuntimeFolder {
public:
    RuntimeFolder()
    {
        root_ = std::filesystem::temp_directory_path() / ("quil-bench-link-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_);
        ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
        ::setenv("HDMI_MATRIX_SYSTEM_PORTS", (root_ / "system" / "ports").c_str(), 1);
    }
    ~RuntimeFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

private:
    std::filesystem::path root_;
};

struct Figure {
    const char* what;
    int commands = 0;
    double cpuUs = 0;
    double wallMs = 0;
};

void Print(const Figure& figure)
{
    std::printf("%-52s %7.1f us CPU per command (%d commands, %.0f ms)\n", figure.what,
                figure.commands > 0 ? figure.cpuUs / figure.commands : 0.0, figure.commands, figure.wallMs);
}

template <typename Run>
Figure Measure(const char* what, Run run)
{
    Figure figure{what};
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = ThreadCpuMicroseconds();
    figure.commands = run();
    figure.cpuUs = ThreadCpuMicroseconds() - cpuStart;
    figure.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count();
    return figure;
}

}  // namespace

int main()
{
    const int rounds = std::getenv("LINK_BENCH_ROUNDS") != nullptr ? std::atoi(std::getenv("LINK_BENCH_ROUNDS")) : 24;
    RuntimeFolder folder;
    MatrixSimulator simulator;
    std::string error;
    if (!simulator.Start({}, MatrixSimulator::kDefaultBaud, &error)) {
        std::fprintf(stderr, "the simulator did not start: %s\n", error.c_str());
        return 1;
    }
    DeviceLink link;
    link.SetPacing(DeviceLink::Pacing::FromPreviousWrite);
    DeviceLink::OpenFailure failure;
    if (!link.Open(simulator.PortName(), MatrixSimulator::kDefaultBaud, failure)) {
        std::fprintf(stderr, "the port did not open: %s\n", DeviceLink::OpenFailureText(failure).c_str());
        return 1;
    }
    if (link.PollWholeState(5s) != DeviceLink::Outcome::Decoded) {
        std::fprintf(stderr, "no state from the simulator\n");
        return 1;
    }

    bool failed = false;
    const auto routeTo = [](int round, int output) {
        return std::get<DeviceRequest>(DeviceRequests::Route(output, 1 + (round + output) % 8));
    };
    const Figure single = Measure("route, confirmed by its read-back", [&] {
        int commands = 0;
        for (int round = 0; round < rounds; ++round) {
            const RequestResult result = RequestRunner::Run(link, routeTo(round, 1 + round % 8), 2s, true);
            failed |= result.outcome != RequestOutcome::Done;
            commands += static_cast<int>(result.sent.size()) + 1;  // and the read-back
        }
        return commands;
    });
    const Figure batch = Measure("8 routes back to back, one read-back", [&] {
        int commands = 0;
        for (int round = 0; round < rounds / 8 + 1; ++round) {
            RequestBatch routes(link, 2s);
            for (int output = 1; output <= 8; ++output)
                routes.Send(routeTo(round, output), true);
            for (const RequestResult& result : routes.Finish()) {
                failed |= result.outcome != RequestOutcome::Done;
                commands += static_cast<int>(result.sent.size());
            }
            ++commands;  // the read-back
        }
        return commands;
    });
    const Figure status = Measure("status of the whole state", [&] {
        int commands = 0;
        for (int round = 0; round < rounds; ++round) {
            failed |= link.RefreshWholeState(2s) != DeviceLink::Outcome::Decoded;
            ++commands;
        }
        return commands;
    });
    Print(single);
    Print(batch);
    Print(status);
    if (failed)
        std::fprintf(stderr, "a request was not done\n");
    return failed ? 1 : 0;
}
