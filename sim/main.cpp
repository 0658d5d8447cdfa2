// hdmi-matrix-sim: a simulated HDMI 8x8 matrix on a pseudo-terminal, published
// as a virtual serial port. It prints "<port name> <terminal path>" once the
// port is published (and with --tcp, "tcp://127.0.0.1:<port>" on the next
// line once it listens), then takes front-panel and fault commands on its
// standard input until it is told to quit or gets SIGINT, SIGTERM or SIGHUP.

#include "MatrixSimulator.h"
#include "SimulatorConsole.h"
#include "TcpDeviceServer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

void Usage(std::FILE* to)
{
    std::fprintf(to,
                 "Usage: hdmi-matrix-sim [--name NAME] [--baud RATE] [--tcp PORT] [--fault NAME]...\n"
                 "  --name NAME   port name to publish (default: the first free ttySIMn)\n"
                 "  --baud RATE   line speed until the panel sets its own (default 115200)\n"
                 "  --tcp PORT    also serve the device on 127.0.0.1:PORT, as a serial device\n"
                 "                server in raw TCP mode does (0: a free port)\n"
                 "  --fault NAME  start with a fault on: checksum split noise silence nolf flood ignoreSets\n"
                 "  -h, --help    print this help and exit\n"
                 "  --version     print the version and exit\n"
                 "Commands on standard input:\n%s",
                 SimulatorConsole::Help());
}

// Flushed each time, because stdout to a pipe is buffered in blocks and a program waiting for the
// port line would not see it.
void Print(const std::string& text)
{
    if (!text.empty()) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
}

}  // namespace

// Returns 0 after a normal end, --help or --version, 1 when the system or a start fails, and 2 for
// bad arguments.
int main(int argc, char** argv)
{
    std::string name;
    unsigned baud = MatrixSimulator::kDefaultBaud;
    SimulatorFaults faults;
    // -1 means no --tcp was given; 0 can't, since it asks for a free port.
    int tcpPort = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last matches no branch and ends in the usage
        // text.
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else if (arg == "--version") {
            std::puts("hdmi-matrix-sim " QUIL_VERSION);
            return 0;
        } else if (arg == "--name" && hasValue) {
            name = argv[++i];
        } else if (arg == "--baud" && hasValue) {
            char* end = nullptr;
            const unsigned long value = std::strtoul(argv[++i], &end, 10);
            // An empty value parses as 0 and falls to the lower bound; "-1" wraps to the largest
            // unsigned long and falls to the upper one.
            if (*end != '\0' || value < 50 || value > 4000000) {
                std::fprintf(stderr, "hdmi-matrix-sim: not a baud rate: %s\n", argv[i]);
                return 2;
            }
            baud = static_cast<unsigned>(value);
        } else if (arg == "--tcp" && hasValue) {
            char* end = nullptr;
            const unsigned long value = std::strtoul(argv[++i], &end, 10);
            // The first character is checked as well, because 0 is a valid port here: an empty
            // value would otherwise pass as 0. It also turns away signs and leading blanks, which
            // strtoul accepts.
            if (argv[i][0] < '0' || argv[i][0] > '9' || *end != '\0' || value > 65535) {
                std::fprintf(stderr, "hdmi-matrix-sim: not a TCP port: %s\n", argv[i]);
                return 2;
            }
            tcpPort = static_cast<int>(value);
        } else if (arg == "--fault" && hasValue) {
            // Repeated options add up in order, so "--fault none" clears the ones before it.
            if (!SimulatorConsole::SetFault(faults, argv[++i], true)) {
                std::fprintf(stderr, "hdmi-matrix-sim: unknown fault: %s\n", argv[i]);
                return 2;
            }
        } else {
            Usage(stderr);
            return 2;
        }
    }

    // Signals are read from a descriptor, so the main loop ends cleanly and
    // the port entry is removed. A closed output pipe is no reason to die.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // signalfd does not stop normal delivery; unless the signals are blocked, their default action
    // would end the process before the loop could clean up.
    if (::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
        std::perror("hdmi-matrix-sim: pthread_sigmask");
        return 1;
    }
    const int signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0) {
        std::perror("hdmi-matrix-sim: signalfd");
        return 1;
    }

    // Blocked before the worker starts, so the signals reach signalfd, not the worker.
    MatrixSimulator simulator;
    // Set before Start, so the faults hold from the first exchange on.
    simulator.SetFaults(faults);
    std::string error;
    if (!simulator.Start(name, baud, &error)) {
        std::fprintf(stderr, "hdmi-matrix-sim: %s\n", error.c_str());
        return 1;
    }
    Print(simulator.PortName() + " " + simulator.SlavePath() + "\n");
    // Declared after the simulator it refers to, so it is destroyed first on each way out of main.
    TcpDeviceServer tcp(simulator);
    if (tcpPort >= 0) {
        if (!tcp.Start(static_cast<std::uint16_t>(tcpPort), &error)) {
            std::fprintf(stderr, "hdmi-matrix-sim: %s\n", error.c_str());
            simulator.Stop();
            return 1;
        }
        Print("tcp://127.0.0.1:" + std::to_string(tcp.Port()) + "\n");
    }
    // On stderr and only for a terminal, so a script reading stdout gets just the port lines and
    // the replies.
    if (::isatty(STDIN_FILENO))
        std::fprintf(stderr, "Type help for the commands.\n");

    SimulatorConsole console(simulator, baud);
    std::string pending;
    bool inputOpen = true;
    while (!console.QuitRequested()) {
        // poll skips a negative descriptor. Without this, a standard input at its end would be
        // ready on each pass and the loop would spin.
        pollfd fds[] = {{signals, POLLIN, 0}, {inputOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("hdmi-matrix-sim: poll");
            break;
        }
        if (fds[0].revents & POLLIN)
            break;
        // A closed pipe may report POLLHUP without POLLIN; the read below then returns 0 and ends
        // the input.
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[1024];
            const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (count < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (count <= 0) {
                inputOpen = false;  // no more commands; run until a signal comes
                continue;
            }
            pending.append(buffer, static_cast<std::size_t>(count));
            // One read can bring several lines or part of one. From "state\nlo" the first line
            // runs and "lo" waits for the next read. After quit, the lines still pending are not
            // run.
            for (std::size_t end; !console.QuitRequested() && (end = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                Print(console.Execute(line));
            }
        }
    }
    // The server goes first, so that its client is dropped and the terminal released before the
    // simulator takes the port away.
    tcp.Stop();
    simulator.Stop();
    ::close(signals);
    return 0;
}
