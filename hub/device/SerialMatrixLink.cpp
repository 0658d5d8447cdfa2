#include "SerialMatrixLink.h"

#include "HubLog.h"
#include "StatusReport.h"
#include "TcpSerialDevice.h"

#include <algorithm>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = DeviceLink::Outcome;

std::string OpenFailure(const std::string& port, const DeviceLink::OpenFailure& failure)
{
    return "cannot open " + port + ": " + DeviceLink::OpenFailureText(failure);
}

// The error now, and kept as the last failure once the line is back.
void SetError(LinkState& state, const std::string& reason)
{
    state.lastError = reason;
    state.lastFailure = reason;
    state.lastFailureAt = std::chrono::system_clock::now();
}

}  // namespace

SerialMatrixLink::SerialMatrixLink(std::string port, std::uint32_t baud) : SerialMatrixLink(std::move(port), baud, Timing{}) {}

SerialMatrixLink::SerialMatrixLink(std::string port, std::uint32_t baud, Timing timing)
    : port_(std::move(port)), baud_(baud), timing_(timing)
{
    state_.port = port_;
    worker_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

SerialMatrixLink::~SerialMatrixLink()
{
    // Every wait of the worker ends at its stop.
    worker_.request_stop();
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

void SerialMatrixLink::Submit(LinkJob job, Done done)
{
    std::unique_lock hold(lock_);
    if (!state_.connected || queue_.size() >= timing_.queueLimit) {
        RequestResult result;
        result.busy = state_.connected;
        result.message = result.busy ? "too many requests wait for the line; try again"
                                     : std::string(RequestRunner::kOfflineText);
        result.snapshot = state_.snapshot;
        result.knownPower = state_.power;
        hold.unlock();
        done(std::move(result));
        return;
    }
    queue_.push_back({std::move(job), std::move(done)});
    if (waiting_ != nullptr)
        waiting_->request_stop();  // the wait for reports gives way to the job
}

void SerialMatrixLink::OnBytes(std::function<void(std::span<const std::uint8_t>)> received)
{
    std::lock_guard hold(lock_);
    received_ = std::move(received);
}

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

void SerialMatrixLink::Publish(const std::function<void(LinkState&)>& change)
{
    {
        std::lock_guard hold(lock_);
        change(state_);
        ++state_.version;
    }
    Notify();
}

void SerialMatrixLink::PublishSnapshot()
{
    const DeviceSnapshot snapshot = link_->Snapshot();
    {
        std::lock_guard hold(lock_);
        const DeviceSnapshot& before = state_.snapshot;
        if (before.routing == snapshot.routing && before.edid == snapshot.edid && before.net == snapshot.net
            && before.name == snapshot.name)
            return;
    }
    Publish([&](LinkState& state) { state.snapshot = snapshot; });
}

void SerialMatrixLink::Run(std::stop_token stop)
{
    auto delay = timing_.firstRetry;
    while (!stop.stop_requested()) {
        if (Connect(stop)) {
            delay = timing_.firstRetry;
            Serve(stop);
            continue;
        }
        // Capped back-off: a port that is gone is looked for again soon, never in a spin.
        std::unique_lock hold(lock_);
        retry_.wait_for(hold, stop, delay, [] { return false; });
        delay = std::min(delay * 2, timing_.lastRetry);
    }
}

bool SerialMatrixLink::Connect(std::stop_token stop)
{
    link_ = std::make_unique<DeviceLink>();
    // The hub alone writes to this line: the device's gap runs from the
    // previous write, so a command (a client's too, which has waited its own
    // pause) goes out at once when the line has been quiet long enough.
    link_->SetPacing(DeviceLink::Pacing::FromPreviousWrite);
    link_->SetReceiveTap([this](std::span<const std::uint8_t> bytes) {
        std::function<void(std::span<const std::uint8_t>)> received;
        {
            std::lock_guard hold(lock_);
            received = received_;
        }
        if (received)
            received(bytes);
    });
    DeviceLink::OpenFailure failure;
    std::string reason;
    if (!link_->Open(port_, baud_, failure, stop)) {
        reason = OpenFailure(port_, failure);
    } else {
        // As the panel does: poll until the whole state is in, then the name.
        Outcome outcome = link_->PollWholeState(timing_.reply, stop);
        if (outcome == Outcome::Decoded)
            outcome = link_->Refresh(DataKind::Name, timing_.reply, stop);
        if (outcome == Outcome::Silent)
            reason = port_ + " is open but the device does not answer";
        else if (outcome == Outcome::PortGone || outcome == Outcome::WriteFailed)
            reason = port_ + " went away while the state was read";
        else if (outcome == Outcome::Stopped)
            reason = "stopped";
    }
    if (!reason.empty()) {
        link_.reset();
        // The same failure again and again is said once, not at every retry.
        if (reason != lastLogged_ && !stop.stop_requested()) {
            HubLog::Line("link: " + reason + "; trying again");
            lastLogged_ = reason;
            Publish([&](LinkState& state) { SetError(state, reason); });
        }
        return false;
    }
    lastLogged_.clear();
    const DeviceSnapshot snapshot = link_->Snapshot();
    HubLog::Line("link: connected to " + port_
                 + (TcpSerialDevice::IsTcpName(port_) ? "" : " at " + std::to_string(baud_) + " baud")
                 + "; the matrix is '" + StatusReport::Name(snapshot.name) + "'");
    Publish([&](LinkState& state) {
        state.snapshot = snapshot;
        state.known = true;
        state.connected = true;
        state.since = std::chrono::system_clock::now();
        // The error is history now: lastFailure keeps it with its time.
        state.lastError.clear();
    });
    return true;
}

void SerialMatrixLink::Serve(std::stop_token stop)
{
    auto heard = Clock::now();
    std::vector<DataKind> kinds;
    while (!stop.stop_requested()) {
        std::optional<Queued> next;
        std::stop_source wait;
        {
            std::lock_guard hold(lock_);
            if (!queue_.empty()) {
                next.emplace(std::move(queue_.front()));
                queue_.pop_front();
            } else {
                waiting_ = &wait;
            }
        }
        if (next) {
            // Only a job alone can be a client's command.
            const bool refreshSoon = next->job.refreshSoon;
            if (!RunJobs(std::move(*next), stop))
                return;
            heard = Clock::now();  // its read-back has just shown the device is there
            if (refreshSoon)
                heard -= timing_.keepAlive - std::min(timing_.keepAlive, kRefreshAfterClient);
            continue;
        }
        Outcome outcome = Outcome::Silent;
        {
            // A stop of the worker ends the wait too.
            const std::stop_callback forward(stop, [&wait] { wait.request_stop(); });
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(heard + timing_.keepAlive - Clock::now());
            if (left.count() > 0)
                outcome = link_->NextReport(kinds, left, wait.get_token());
        }
        {
            std::lock_guard hold(lock_);
            waiting_ = nullptr;
        }
        if (outcome == Outcome::Decoded) {
            PublishSnapshot();
            heard = Clock::now();
            continue;
        }
        if (outcome == Outcome::Stopped)
            continue;  // a job came, or the hub stops: the loop's test decides
        if (outcome == Outcome::Silent) {
            // Nothing for a while: the whole state again, which also proves the device is there.
            outcome = link_->RefreshWholeState(timing_.reply, stop);
            if (outcome == Outcome::Decoded) {
                PublishSnapshot();
                heard = Clock::now();
                continue;
            }
        }
        if (!Survives(outcome))
            return;
    }
    Lose("the hub is stopping");
}

void SerialMatrixLink::TakeInQueued(std::stop_token stop)
{
    std::vector<DataKind> kinds;
    if (link_->NextReport(kinds, std::chrono::milliseconds(1), stop) == Outcome::Decoded)
        PublishSnapshot();
}

bool SerialMatrixLink::Survives(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Decoded:
    case Outcome::Stopped:
        return true;
    case Outcome::Silent:
        Lose("the device on " + port_ + " has gone silent");
        return false;
    case Outcome::PortGone:
    case Outcome::WriteFailed:
        Lose(port_ + " went away (adapter pulled, or the connection closed)");
        return false;
    }
    return false;
}

std::optional<SerialMatrixLink::Queued> SerialMatrixLink::TakeJoining(const RequestBatch& batch)
{
    std::lock_guard hold(lock_);
    if (queue_.empty() || !batch.Takes(queue_.front().job.request, queue_.front().job.confirm))
        return std::nullopt;
    Queued next = std::move(queue_.front());
    queue_.pop_front();
    return next;
}

bool SerialMatrixLink::AwaitGapOrJob(std::stop_token stop)
{
    std::stop_source wait;
    {
        std::lock_guard hold(lock_);
        if (!queue_.empty())
            return true;
        waiting_ = &wait;
    }
    {
        const std::stop_callback forward(stop, [&wait] { wait.request_stop(); });
        link_->AwaitGap(wait.get_token());
    }
    std::lock_guard hold(lock_);
    waiting_ = nullptr;
    return !queue_.empty() && !stop.stop_requested();
}

// False when the line was lost (and the jobs told so).
bool SerialMatrixLink::RunJobs(Queued first, std::stop_token stop)
{
    TakeInQueued(stop);
    // The device confirms a set only through its answer word and its state:
    // the batch reads back what the requests name, so the hub's state then
    // shows what the device took. Jobs that come while the line's gap runs
    // join, up to the read-back.
    RequestBatch batch(*link_, timing_.reply);
    std::vector<Queued> jobs;
    jobs.push_back(std::move(first));
    bool sending = batch.Send(jobs.back().job.request, jobs.back().job.confirm, stop);
    while (sending && batch.Open()) {
        std::optional<Queued> next = TakeJoining(batch);
        if (!next && AwaitGapOrJob(stop))
            next = TakeJoining(batch);
        if (!next)
            break;
        jobs.push_back(std::move(*next));
        sending = batch.Send(jobs.back().job.request, jobs.back().job.confirm, stop);
    }
    std::vector<RequestResult> results = batch.Finish(stop);
    if (std::ranges::any_of(results, [](const RequestResult& r) { return r.outcome != RequestOutcome::Offline; }))
        PublishSnapshot();
    DeviceLink::Outcome line = DeviceLink::Outcome::Decoded;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (results[i].power) {
            const PowerState power = *results[i].power;
            bool changed = false;
            {
                std::lock_guard hold(lock_);
                changed = state_.power != power;
            }
            if (changed)
                Publish([&](LinkState& state) { state.power = power; });
        }
        if (line == DeviceLink::Outcome::Decoded)
            line = results[i].line;
        results[i].knownPower = State().power;
        jobs[i].done(std::move(results[i]));
    }
    if (line == DeviceLink::Outcome::Stopped)
        return true;  // the loop ends the line
    // A device that only left out its answer word may still be there: the
    // keep-alive finds out. A status request it left unanswered says it is not.
    if (line == DeviceLink::Outcome::Silent && jobs.size() == 1 && jobs.front().job.request.readBack == ReadBack::None)
        return true;
    return Survives(line);
}

void SerialMatrixLink::Lose(const std::string& reason)
{
    // Closed before anyone hears of it, so a retry finds the port free.
    link_.reset();
    HubLog::Line("link: offline: " + reason);
    // Offline and the queue taken in one step, under the lock Submit takes: a
    // job that comes meanwhile is either taken here or refused as offline,
    // never left waiting for a line that is gone.
    std::deque<Queued> dropped;
    Publish([&](LinkState& state) {
        state.connected = false;
        state.since = std::chrono::system_clock::now();
        SetError(state, reason);
        dropped.swap(queue_);
    });
    for (Queued& queued : dropped) {
        RequestResult result;
        result.message = std::string(RequestRunner::kOfflineText);
        queued.done(std::move(result));
    }
}
