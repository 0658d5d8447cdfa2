#pragma once
// The hub's line to the matrix, on the core's connection for programs without
// a window (DeviceLink: the one send path, replies decoded as their bytes
// arrive, waits for a kind of data or for the device's own
// reports), run by one thread of its own that alone writes to the line, so
// commands never interleave. On connecting
// it polls until the whole state is in and reads the name, then follows every
// unprompted report. It asks for the whole state again when nothing has come
// for a while; a line that hangs up (adapter pulled, TCP reset) or a device
// that stays silent past the reply limit is reported, and the link
// reconnects by itself with a capped back-off. The port may be a serial port by name or
// tcp://HOST:PORT.
// The device's 100 ms gap runs from the previous write on the line, so a job
// on a quiet line goes out at once; jobs that queue meanwhile go out back to
// back and share one read-back (RequestBatch) where their parts allow.

#include "DeviceLink.h"
#include "MatrixLink.h"
#include "RequestBatch.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class SerialMatrixLink : public MatrixLink {
public:
    struct Timing {
        std::chrono::milliseconds reply{2000};       // a request's whole reply, from the write
        std::chrono::milliseconds keepAlive{10000};  // time without a reply after which the state is asked for again
        std::chrono::milliseconds firstRetry{100};   // back-off after a failed connect, doubling ...
        std::chrono::milliseconds lastRetry{500};    // ... up to this
        std::size_t queueLimit = 64;                 // jobs waiting; more are turned away
    };

    SerialMatrixLink(std::string port, std::uint32_t baud);
    SerialMatrixLink(std::string port, std::uint32_t baud, Timing timing);
    ~SerialMatrixLink() override;

    LinkState State() const override;
    void Submit(LinkJob job, Done done) override;
    void OnChange(std::function<void()> changed) override;
    void OnBytes(std::function<void(std::span<const std::uint8_t>)> received) override;

    // After a client's command, the whole state is asked for again once the line has been quiet this long.
    static constexpr std::chrono::milliseconds kRefreshAfterClient{300};

private:
    struct Queued {
        LinkJob job;
        Done done;
    };

    void Run(std::stop_token stop);
    bool Connect(std::stop_token stop);
    void Serve(std::stop_token stop);
    // Runs the job and the queued ones that join it (RequestBatch): their
    // commands back to back, one read-back after the last.
    bool RunJobs(Queued first, std::stop_token stop);
    // The next queued job, when it may join the batch.
    std::optional<Queued> TakeJoining(const RequestBatch& batch);
    // Waits on the line for the gap after the last command, which a new job
    // cuts short; true when one came.
    bool AwaitGapOrJob(std::stop_token stop);
    // Takes in what the device sent meanwhile, before a request whose reply
    // the link waits for (which drops what came before it).
    void TakeInQueued(std::stop_token stop);
    // Ends the line for an outcome other than Decoded; false when it did.
    bool Survives(DeviceLink::Outcome outcome);
    void PublishSnapshot();
    void Lose(const std::string& reason);
    void Publish(const std::function<void(LinkState&)>& change);
    void Notify();

    const std::string port_;
    const std::uint32_t baud_;
    const Timing timing_;

    mutable std::mutex lock_;  // guards everything up to the worker-only part
    std::condition_variable_any retry_;
    LinkState state_;
    std::deque<Queued> queue_;
    std::stop_source* waiting_ = nullptr;  // the wait (for reports, or a gap) that a new job ends
    std::function<void()> changed_;
    std::function<void(std::span<const std::uint8_t>)> received_;

    // Worker only.
    std::unique_ptr<DeviceLink> link_;
    std::string lastLogged_;
    std::jthread worker_;
};
