#pragma once
// The simulated matrix: a worker thread that reads the commands arriving on
// its pseudo-terminal, applies them to its state and answers them at the pace
// of the line's baud rate. Tests and the program hdmi-matrix-sim drive it
// through this class: its state, front-panel changes, the log of commands
// received and the faults it injects.

#include "CommandReader.h"
#include "MatrixState.h"
#include "PtyPort.h"
#include "ReplyWriter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

// Faults the device shows on request; each stays on until it is cleared.
struct SimulatorFaults {
    bool badChecksum = false;          // every frame carries a wrong checksum
    bool splitReplies = false;         // a reply goes out in two parts, splitGap apart, cut inside its first frame or name
    bool noise = false;                // noise bytes follow every reply
    bool silent = false;               // commands are read and applied, nothing is sent
    bool nameWithoutLineFeed = false;  // the name line lacks its line feed
    bool flood = false;                // full status replies back to back, unasked
    bool ignoreSets = false;           // set commands are logged and acknowledged as usual, but not carried out
    // Longer than the panel's 500 ms gather, so the two parts of a split reply
    // land in different reads; a test may lengthen it to allow for a busy machine.
    std::chrono::milliseconds splitGap{800};
    bool operator==(const SimulatorFaults&) const = default;
};

class MatrixSimulator {
public:
    static constexpr unsigned kDefaultBaud = 115200;
    // The command log keeps this many of the latest commands, so a flood of
    // commands cannot make it grow without end.
    static constexpr std::size_t kCommandLogLimit = 4096;
    // A restarting device hears nothing for this long.
    static constexpr std::chrono::milliseconds kRestartTime{1000};

    MatrixSimulator();
    ~MatrixSimulator();
    MatrixSimulator(const MatrixSimulator&) = delete;
    MatrixSimulator& operator=(const MatrixSimulator&) = delete;

    // Opens and publishes the port (empty name: first free ttySIMn) at an
    // initial line speed, then starts answering. False with a reason in error.
    bool Start(const std::string& name = {}, unsigned baud = kDefaultBaud, std::string* error = nullptr);
    // Closes the port and removes its entry; to the panel this is a pulled
    // USB adapter (its open port hangs up). The state is kept for a new Start.
    void Stop();
    bool IsRunning() const;

    std::string PortName() const;   // "" when stopped
    std::string LinkPath() const;   // the published entry
    std::string SlavePath() const;  // the terminal it points at
    unsigned LineBaud() const;      // the speed replies are paced at now

    MatrixState State() const;
    // Replaces the state without telling anyone, as if stored before power-up.
    void SetState(const MatrixState& state);
    // A change made on the device itself: applied, then the changed parts are
    // sent unprompted (routing, EDID, network frames; the name line), unless
    // nobody has the port open at that moment: then they are lost, as on a cable.
    void FrontPanel(const std::function<void(MatrixState&)>& change);

    SimulatorFaults Faults() const;
    void SetFaults(const SimulatorFaults& faults);

    // The commands received, in order, as their text: the latest kCommandLogLimit.
    std::vector<std::string> CommandLog() const;
    // When each command of CommandLog was read whole, in the same order.
    std::vector<std::chrono::steady_clock::time_point> CommandTimes() const;
    void ClearCommandLog();
    // Waits until the log holds at least count (at most kCommandLogLimit)
    // commands, or of those that counts accepts when given; false on timeout.
    bool WaitForCommands(std::size_t count, std::chrono::milliseconds timeout,
                         const std::function<bool(const std::string&)>& counts = {}) const;
    // Received bytes that were not part of a command (noise, or sent during a restart).
    std::size_t IgnoredBytes() const { return ignoredBytes_.load(); }

private:
    enum class Report { Net, Routing, Edid, Name };

    void Run();
    void DropIdleCommand();
    bool ReadCommands();
    bool Handle(const ReceivedCommand& command, std::chrono::steady_clock::time_point received);
    bool SendReports();
    bool SendReply(const sim::Bytes& reply, const SimulatorFaults& faults);
    // The speed the panel set on its end, which output is paced at.
    unsigned PaceBaud() const;
    bool Send(std::span<const std::uint8_t> bytes);
    bool WriteAll(std::span<const std::uint8_t> bytes);
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);
    void Wake(int fd);

    mutable std::mutex mutex_;  // guards everything below it up to the worker-only part
    mutable std::condition_variable logChanged_;
    MatrixState state_;
    SimulatorFaults faults_;
    std::deque<std::string> log_;
    std::deque<std::chrono::steady_clock::time_point> logTimes_;  // log_'s receive times
    std::vector<Report> reports_;

    PtyPort port_;  // opened and closed only while the worker is not running; its slave end under mutex_
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> ignoredBytes_{0};
    int stopFd_ = -1;  // readable once a stop is requested; the pacing waits watch it
    int workFd_ = -1;  // readable when front-panel reports or new faults wait

    // Worker only.
    CommandReader reader_;
    std::chrono::steady_clock::time_point deafUntil_{};
};
