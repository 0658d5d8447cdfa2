/*
 * Keeps one matrix device connected over a serial or TCP port and does all reading and writing on
 * one worker thread. The worker alternates between Connect, which opens the port and reads the
 * whole state, and Serve, which runs queued jobs and listens until the session ends. Other threads
 * queue jobs, copy the state or set the callback; lock_ guards these and device_, while the
 * session and the assembler belong to the worker alone. Received bytes pass through ReadQueued to
 * the parser, and a snapshot that differs from the published one is published.
 */
#include "SerialMatrixLink.h"

#include "GbkCodec.h"
#include "HubLog.h"
#include "PosixSerialDevice.h"
#include "Protocol.h"
#include "StatusReport.h"
#include "TcpSerialDevice.h"

#include <array>
#include <cerrno>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

std::string OpenFailure(const std::string& port, int error)
{
    std::string reason;
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        reason = "there is no such port";
        break;
    case EACCES:
    case EPERM:
        reason = "permission denied (is the user in the dialout group?)";
        break;
    case EBUSY:
    case EWOULDBLOCK:
        reason = "it is in use by another program";
        break;
    default:
        reason = std::strerror(error);
    }
    return "cannot open " + port + ": " + reason;
}

// Takes one part at a time, as RunJob passes them: a combination equals none of the cases and
// would get the name request from default.
std::string_view RequestFor(ReadBack part)
{
    switch (part) {
    case ReadBack::Routing:
        return protocol::kStatusRouting;
    case ReadBack::Edid:
        return protocol::kStatusEdid;
    case ReadBack::Net:
        return protocol::kStatusNet;
    default:
        return protocol::kReadName;
    }
}

constexpr ReadBack kWholeStatus = ReadBack::Routing | ReadBack::Edid | ReadBack::Net;

}  // namespace

std::unique_ptr<SerialDevice> SerialMatrixLink::DeviceFor(const std::string& port)
{
    if (TcpSerialDevice::IsTcpName(port))
        return std::make_unique<TcpSerialDevice>();
    return std::make_unique<PosixSerialDevice>();
}

SerialMatrixLink::SerialMatrixLink(std::string port, std::uint32_t baud) : SerialMatrixLink(std::move(port), baud, Timing{}) {}

SerialMatrixLink::SerialMatrixLink(std::string port, std::uint32_t baud, Timing timing)
    : port_(std::move(port)), baud_(baud), timing_(timing)
{
    state_.port = port_;
    worker_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

// The worker may be waiting on the device, which Wake ends, or between retries, which the stop
// request and the notify end. The stop is requested first, so that a woken worker sees it.
SerialMatrixLink::~SerialMatrixLink()
{
    worker_.request_stop();
    {
        // Under the lock, device_ is either null or a device whose session still lives, since the
        // worker clears it before the session or together with it.
        std::lock_guard hold(lock_);
        if (device_ != nullptr)
            device_->Wake();
    }
    retry_.notify_all();
    worker_.join();
}

LinkState SerialMatrixLink::State() const
{
    std::lock_guard hold(lock_);
    return state_;
}

void SerialMatrixLink::OnChange(std::function<void()> changed)
{
    std::lock_guard hold(lock_);
    changed_ = std::move(changed);
}

// With the line down or the queue full, done is called before Submit returns, on the caller's
// thread and without the lock, so it may call State or Submit itself. An accepted job is answered
// from the worker thread instead.
void SerialMatrixLink::Submit(LinkJob job, Done done)
{
    std::unique_lock hold(lock_);
    if (!state_.connected || device_ == nullptr || queue_.size() >= timing_.queueLimit) {
        JobResult result;
        result.outcome = state_.connected ? JobResult::Outcome::Busy : JobResult::Outcome::Offline;
        result.snapshot = state_.snapshot;
        hold.unlock();
        done(std::move(result));
        return;
    }
    queue_.push_back({std::move(job), std::move(done)});
    device_->Wake();
}

// The callback is copied under the lock and called without it, so it may itself call State or
// OnChange.
void SerialMatrixLink::Notify()
{
    std::function<void()> changed;
    {
        std::lock_guard hold(lock_);
        changed = changed_;
    }
    if (changed)
        changed();
}

// The change runs under the lock and must not call back into the link. The version goes up each
// time, so a reader can tell a newer state from the one it holds.
void SerialMatrixLink::Publish(const std::function<void(LinkState&)>& change)
{
    {
        std::lock_guard hold(lock_);
        change(state_);
        ++state_.version;
    }
    Notify();
}

void SerialMatrixLink::Run(std::stop_token stop)
{
    // With a first retry of, say, 1 s and a last of 10 s, the waits are 1, 2, 4, 8, 10, 10 s. A
    // good connection starts the row again, and a lost one is retried at once, without a wait.
    auto delay = timing_.firstRetry;
    while (!stop.stop_requested()) {
        if (Connect(stop)) {
            delay = timing_.firstRetry;
            Serve(stop);
            continue;
        }
        // Capped back-off: a port that is gone is looked for again soon, never in a spin.
        std::unique_lock hold(lock_);
        // The predicate is never true, so only the time or a stop ends the wait; the lock is free
        // meanwhile for State and Submit.
        retry_.wait_for(hold, stop, delay, [] { return false; });
        delay = std::min(delay * 2, timing_.lastRetry);
    }
    std::lock_guard hold(lock_);
    device_ = nullptr;
}

// Returns true only with the port open and both the state and the name decoded. Until then
// connected stays false, so Submit answers Offline while the first requests are on the line.
bool SerialMatrixLink::Connect(std::stop_token stop)
{
    std::unique_ptr<SerialDevice> owned = DeviceFor(port_);
    SerialDevice* device = owned.get();  // the session's channel owns it
    auto session = std::make_unique<DeviceSession>(std::move(owned));
    session->channel.startMonitorOnOpen = false;  // this thread waits on the line itself
    std::string failure;
    session->channel.SetPortName(port_);
    if (!session->channel.OpenPort())
        failure = OpenFailure(port_, errno);
    else if (!session->channel.ConfigurePort() || !session->channel.SetLineSettings(baud_)
             || !device->SetEventMask(serial::EV_RXCHAR))
        failure = "cannot set up " + port_ + ": " + std::strerror(errno);
    if (!failure.empty()) {
        // The same failure again and again is said once, not at every retry.
        if (failure != lastLogged_) {
            HubLog::Line("link: " + failure + "; trying again");
            lastLogged_ = failure;
            Publish([&](LinkState& state) { state.lastError = failure; });
        }
        return false;
    }
    session_ = std::move(session);
    assembler_.Clear();
    {
        std::lock_guard hold(lock_);
        device_ = device;
    }
    // The whole state, then the name; only then is the line up.
    Asked asked = Ask(protocol::kStatusAll, kWholeStatus, stop);
    if (asked == Asked::Decoded)
        asked = Ask(protocol::kReadName, ReadBack::Name, stop);
    if (asked != Asked::Decoded) {
        const std::string reason = asked == Asked::Silent ? port_ + " is open but the device does not answer"
                                                          : port_ + " went away while the state was read";
        if (asked != Asked::Stopped && reason != lastLogged_) {
            HubLog::Line("link: " + reason + "; trying again");
            lastLogged_ = reason;
            Publish([&](LinkState& state) { state.lastError = reason; });
        }
        // Both go under one lock, so the destructor cannot wake a device that is already
        // destroyed.
        std::lock_guard hold(lock_);
        device_ = nullptr;
        session_.reset();
        return false;
    }
    // Forgotten once connected, so that the same failure after a later loss is logged afresh.
    lastLogged_.clear();
    const DeviceSnapshot snapshot = session_->snapshot;
    HubLog::Line("link: connected to " + port_ + (TcpSerialDevice::IsTcpName(port_) ? "" : " at " + std::to_string(baud_) + " baud")
                 + "; the matrix is '" + StatusReport::Name(snapshot.name) + "'");
    Publish([&](LinkState& state) {
        state.snapshot = snapshot;
        state.known = true;
        state.connected = true;
        state.since = std::chrono::system_clock::now();
    });
    return true;
}

// The queue is looked at before each wait, so a job whose wake was used up inside Ask is still
// found. A whole reply or a finished job starts the quiet time anew; when keepAlive has passed
// without either, the state is asked for again.
void SerialMatrixLink::Serve(std::stop_token stop)
{
    auto quietSince = Clock::now();
    while (!stop.stop_requested()) {
        std::optional<Queued> next;
        {
            std::lock_guard hold(lock_);
            if (!queue_.empty()) {
                next.emplace(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        if (next) {
            if (!RunJob(*next, stop))
                return;
            quietSince = Clock::now();  // its read-back has just shown the device is there
            continue;
        }
        // Rounded up, so that 0.4 ms left waits 1 ms rather than counting as over. With a
        // keepAlive of 5000 ms and the last reply 1200 ms ago the wait is 3800 ms; with nothing
        // left, result stays TimedOut and the state is asked for at once.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(quietSince + timing_.keepAlive - Clock::now());
        std::uint32_t events = 0;
        SerialDevice::WaitResult result = SerialDevice::WaitResult::TimedOut;
        // device_ changes only on this thread, so it is read here without the lock.
        if (left.count() > 0)
            result = device_->WaitEvent(events, static_cast<int>(left.count()));
        switch (result) {
        case SerialDevice::WaitResult::Events:
            if (ReadQueued())
                quietSince = Clock::now();
            break;
        case SerialDevice::WaitResult::Woken:
            // A wake that comes with an arrival reports only the wake, and the
            // arrival's edge is spent: what came is read now or never announced.
            device_->ResetWake();
            ReadQueued();
            break;
        case SerialDevice::WaitResult::HungUp:
            return Lose(port_ + " went away (adapter pulled, or the connection closed)");
        case SerialDevice::WaitResult::Failed:
            return Lose(port_ + " cannot be watched: " + std::strerror(errno));
        case SerialDevice::WaitResult::TimedOut: {
            // Quiet for a while: the whole state again, which also proves the device is there.
            const Asked asked = Ask(protocol::kStatusAll, kWholeStatus, stop);
            if (asked == Asked::Silent)
                return Lose("the device on " + port_ + " has gone silent");
            if (asked == Asked::Gone)
                return Lose(port_ + " went away (adapter pulled, or the connection closed)");
            quietSince = Clock::now();
            break;
        }
        }
    }
    if (stop.stop_requested())
        Lose("the hub is stopping");
}

// Sends one request and waits until each part named in parts is decoded. Silent means that the
// time ran out or the request did not go out whole, Gone that the line is lost.
SerialMatrixLink::Asked SerialMatrixLink::Ask(std::string_view request, ReadBack parts, std::stop_token stop)
{
    ConnectionFlags& flags = session_->flags;
    // A part not asked for counts as done: with parts set to Edid alone, only edidReplied decides.
    const auto decoded = [&] {
        return (!Has(parts, ReadBack::Routing) || flags.routingReplied.IsRaised())
            && (!Has(parts, ReadBack::Edid) || flags.edidReplied.IsRaised())
            && (!Has(parts, ReadBack::Net) || flags.netReplied.IsRaised())
            && (!Has(parts, ReadBack::Name) || flags.nameReplied.IsRaised());
    };
    // What came before the request is taken in first: it is not the reply.
    ReadQueued();
    // Lowered after the old input is read and before the request goes out: sooner, an earlier
    // reply could pass for this one; later, this reply's own flag could be wiped.
    flags.routingReplied.Lower();
    flags.edidReplied.Lower();
    flags.netReplied.Lower();
    flags.nameReplied.Lower();
    if (session_->Send(request, stop) != request.size())
        return device_->IsHungUp() ? Asked::Gone : Asked::Silent;
    const auto deadline = Clock::now() + timing_.reply;
    while (!decoded()) {
        if (stop.stop_requested())
            return Asked::Stopped;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return Asked::Silent;
        std::uint32_t events = 0;
        switch (device_->WaitEvent(events, static_cast<int>(left))) {
        case SerialDevice::WaitResult::Events:
            ReadQueued();
            break;
        case SerialDevice::WaitResult::HungUp:
        case SerialDevice::WaitResult::Failed:
            return Asked::Gone;
        case SerialDevice::WaitResult::Woken:
            // A job was queued; it waits for this reply. Only a stop ends the wait.
            // The wake hides an arrival that came with it, so the line is read anyway.
            device_->ResetWake();
            ReadQueued();
            break;
        case SerialDevice::WaitResult::TimedOut:
            break;
        }
    }
    return Asked::Decoded;
}

// Drains the line and returns true if at least one whole piece was parsed, even when nothing
// changed, as a sign of life. Listeners hear of it only when one of the four compared parts
// differs.
bool SerialMatrixLink::ReadQueued()
{
    std::array<std::uint8_t, protocol::kReceiveCapacity> buffer;
    bool any = false;
    for (;;) {
        const std::size_t count = session_->channel.ReadAvailable(buffer.data(), buffer.size());
        if (count == 0)
            break;
        for (const auto& piece : assembler_.Feed(std::span(buffer.data(), count), Clock::now())) {
            session_->parser.Parse(piece);
            any = true;
        }
    }
    if (!any)
        return false;
    const DeviceSnapshot snapshot = session_->snapshot;
    bool changed = false;
    {
        std::lock_guard hold(lock_);
        const DeviceSnapshot& before = state_.snapshot;
        changed = !(before.routing == snapshot.routing && before.edid == snapshot.edid && before.net == snapshot.net
                    && before.name == snapshot.name);
    }
    if (changed)
        Publish([&](LinkState& state) { state.snapshot = snapshot; });
    return true;
}

// Sends a job's commands, then asks for the parts named in its readBack. False means that the
// session is over or a stop was requested, and Serve must return.
bool SerialMatrixLink::RunJob(Queued& queued, std::stop_token stop)
{
    JobResult result;
    // Built now rather than at Submit, so the commands rest on the state as earlier jobs left it.
    const std::vector<std::string> commands = queued.job.commands(session_->snapshot);
    for (const std::string& command : commands) {
        // The first command that does not go out whole ends the job: if the second of three fails,
        // sent holds the first alone and the third is not tried.
        if (session_->Send(command, stop) != command.size()) {
            result.outcome = JobResult::Outcome::WriteFailed;
            result.snapshot = session_->snapshot;
            queued.done(std::move(result));
            Lose(port_ + " went away while a command was sent");
            return false;
        }
        result.sent.push_back(command);
    }
    result.outcome = JobResult::Outcome::Sent;
    // The device confirms no set with its state, so the parts a job changes
    // are read back: the hub's state then shows what the device took. The
    // caller hears once the commands are on the line, or with verify once the
    // read-back is in.
    if (!queued.job.verify) {
        result.snapshot = session_->snapshot;
        queued.done(result);
    }
    Asked asked = Asked::Decoded;
    for (ReadBack part : {ReadBack::Routing, ReadBack::Edid, ReadBack::Net, ReadBack::Name}) {
        if (Has(queued.job.readBack, part) && asked == Asked::Decoded)
            asked = Ask(RequestFor(part), part, stop);
    }
    if (queued.job.verify) {
        if (asked != Asked::Decoded)
            result.outcome = JobResult::Outcome::ReadBackSilent;
        result.snapshot = session_->snapshot;
        queued.done(std::move(result));
    }
    if (asked == Asked::Silent) {
        Lose("the device on " + port_ + " has gone silent");
        return false;
    }
    if (asked == Asked::Gone) {
        Lose(port_ + " went away (adapter pulled, or the connection closed)");
        return false;
    }
    return asked != Asked::Stopped;
}

// Runs on the worker thread. device_ is cleared before the session is destroyed, so no other
// thread can wake a closed device. The offline state is published before the dropped jobs are
// answered, so their callbacks already see it.
void SerialMatrixLink::Lose(const std::string& reason)
{
    std::deque<Queued> dropped;
    {
        std::lock_guard hold(lock_);
        dropped.swap(queue_);
        device_ = nullptr;
    }
    // Closed before anyone hears of it, so a retry finds the port free.
    session_.reset();
    HubLog::Line("link: offline: " + reason);
    Publish([&](LinkState& state) {
        state.connected = false;
        state.since = std::chrono::system_clock::now();
        state.lastError = reason;
    });
    for (Queued& queued : dropped) {
        JobResult result;
        result.outcome = JobResult::Outcome::Offline;
        queued.done(std::move(result));
    }
}
