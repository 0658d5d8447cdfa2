#include "MatrixSimulator.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A full pseudo-terminal buffer that nobody empties for this long has no
// reader: its bytes are dropped, as bytes sent down a cable to nobody are.
constexpr std::chrono::milliseconds kStalledLine{2000};

// Ten bits a byte (8N1).
Clock::duration ByteTime(unsigned baud)
{
    return std::chrono::nanoseconds(10'000'000'000LL / baud);
}

timespec ToTimespec(Clock::duration d)
{
    const auto ns = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Where to cut a reply for the split fault: inside the first frame, else
// inside the name line (after the colon), else in the middle.
std::size_t SplitPoint(const sim::Bytes& reply)
{
    const std::string_view text(reinterpret_cast<const char*>(reply.data()), reply.size());
    if (const std::size_t marker = text.find(protocol::kFrameMarker); marker != std::string_view::npos)
        return std::min(reply.size(), marker + protocol::kFrameMarker.size() + 3);
    if (const std::size_t word = text.find(protocol::kNameReplyWord); word != std::string_view::npos)
        return std::min(reply.size(), text.find(':', word) + 1);
    return reply.size() / 2;
}

sim::Bytes NameLine(const std::string& name, bool lineFeed)
{
    sim::Bytes line = ReplyWriter::NameReply("", name, lineFeed);
    line.erase(line.begin(), line.begin() + 2);  // one line break before it, not two
    return line;
}

}  // namespace

MatrixSimulator::MatrixSimulator() : state_(MatrixState::FactoryDefaults())
{
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    workFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

MatrixSimulator::~MatrixSimulator()
{
    Stop();
    if (stopFd_ >= 0)
        ::close(stopFd_);
    if (workFd_ >= 0)
        ::close(workFd_);
}

bool MatrixSimulator::Start(const std::string& name, unsigned baud, std::string* error)
{
    Stop();
    if (stopFd_ < 0 || workFd_ < 0) {
        if (error != nullptr)
            *error = "eventfd failed";
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        if (!port_.Open(name, baud, error))
            return false;
        reports_.clear();
    }
    reader_ = CommandReader();
    deafUntil_ = {};
    stop_ = false;
    worker_ = std::thread(&MatrixSimulator::Run, this);
    return true;
}

void MatrixSimulator::Stop()
{
    if (worker_.joinable()) {
        stop_ = true;
        Wake(stopFd_);
        worker_.join();
        std::uint64_t count;
        while (::read(stopFd_, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }
    std::lock_guard lock(mutex_);
    port_.Close();
}

bool MatrixSimulator::IsRunning() const
{
    std::lock_guard lock(mutex_);
    return port_.IsOpen();
}

std::string MatrixSimulator::PortName() const
{
    std::lock_guard lock(mutex_);
    return port_.Name();
}

std::string MatrixSimulator::LinkPath() const
{
    std::lock_guard lock(mutex_);
    return port_.LinkPath();
}

std::string MatrixSimulator::SlavePath() const
{
    std::lock_guard lock(mutex_);
    return port_.SlavePath();
}

unsigned MatrixSimulator::LineBaud() const
{
    std::lock_guard lock(mutex_);
    return port_.Baud();
}

MatrixState MatrixSimulator::State() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

void MatrixSimulator::SetState(const MatrixState& state)
{
    std::lock_guard lock(mutex_);
    state_ = state;
}

void MatrixSimulator::FrontPanel(const std::function<void(MatrixState&)>& change)
{
    {
        std::lock_guard lock(mutex_);
        const MatrixState before = state_;
        change(state_);
        // Whether anyone is on the line counts at the moment of the change, not
        // when the worker gets to it: a panel that opens later gets nothing.
        if (!port_.HasPeer())
            return;
        if (state_.net != before.net)
            reports_.push_back(Report::Net);
        if (state_.routing != before.routing)
            reports_.push_back(Report::Routing);
        if (state_.edid != before.edid)
            reports_.push_back(Report::Edid);
        if (state_.name != before.name)
            reports_.push_back(Report::Name);
    }
    Wake(workFd_);
}

SimulatorFaults MatrixSimulator::Faults() const
{
    std::lock_guard lock(mutex_);
    return faults_;
}

void MatrixSimulator::SetFaults(const SimulatorFaults& faults)
{
    {
        std::lock_guard lock(mutex_);
        faults_ = faults;
    }
    Wake(workFd_);  // a flood starts at once
}

std::vector<std::string> MatrixSimulator::CommandLog() const
{
    std::lock_guard lock(mutex_);
    return {log_.begin(), log_.end()};
}

std::vector<Clock::time_point> MatrixSimulator::CommandTimes() const
{
    std::lock_guard lock(mutex_);
    return {logTimes_.begin(), logTimes_.end()};
}

void MatrixSimulator::ClearCommandLog()
{
    std::lock_guard lock(mutex_);
    log_.clear();
    logTimes_.clear();
}

bool MatrixSimulator::WaitForCommands(std::size_t count, std::chrono::milliseconds timeout,
                                      const std::function<bool(const std::string&)>& counts) const
{
    std::unique_lock lock(mutex_);
    return logChanged_.wait_for(lock, timeout, [&] {
        const auto seen = counts ? static_cast<std::size_t>(std::ranges::count_if(log_, counts)) : log_.size();
        return seen >= count;
    });
}

void MatrixSimulator::Wake(int fd)
{
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void MatrixSimulator::Run()
{
    for (;;) {
        const bool flood = [&] {
            std::lock_guard lock(mutex_);
            return faults_.flood && !faults_.silent;
        }();
        pollfd fds[] = {{stopFd_, POLLIN, 0}, {workFd_, POLLIN, 0}, {port_.MasterFd(), POLLIN, 0}, {port_.WatchFd(), POLLIN, 0}};
        // Idle, the worker sleeps here until a command, a change, an open or
        // close of the port or a stop arrives, or an unfinished command is due
        // to be dropped. A flood does not sleep.
        const Clock::time_point wakeAt = flood ? Clock::now() : reader_.DropTime();
        const bool forever = wakeAt == Clock::time_point::max();
        const timespec wait = forever ? timespec{} : ToTimespec(wakeAt - Clock::now());
        if (::ppoll(fds, std::size(fds), forever ? nullptr : &wait, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (stop_)
            return;
        DropIdleCommand();
        if (fds[1].revents & POLLIN) {
            std::uint64_t count;
            while (::read(workFd_, &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        // A last close is followed at once by what a real port does at it.
        if (fds[3].revents & POLLIN) {
            std::lock_guard lock(mutex_);
            port_.FollowOpeners();
        }
        if ((fds[2].revents & POLLIN) && !ReadCommands())
            return;
        // The master never reads as hung up: the simulator holds the slave end itself.
        if (fds[2].revents & (POLLERR | POLLNVAL | POLLHUP))
            return;  // the terminal is gone
        if (!SendReports())
            return;
        // Looked at again: once a clear of the fault has come in, not one more reply goes out.
        std::unique_lock lock(mutex_);
        const SimulatorFaults faults = faults_;
        if (faults.flood && !faults.silent) {
            const bool heard = port_.HasPeer();
            const sim::Bytes reply = ReplyWriter::StatusReply(protocol::kStatusAll, state_, faults.badChecksum);
            lock.unlock();
            // With nobody on the line the reply is lost, as a front-panel
            // report is, though it takes its time on the line all the same.
            const bool went = heard ? SendReply(reply, faults) : WaitUntil(Clock::now() + ByteTime(PaceBaud()) * reply.size());
            if (!went)
                return;
        }
    }
}

void MatrixSimulator::DropIdleCommand()
{
    const std::size_t skippedBefore = reader_.SkippedBytes();
    reader_.DropIdle(Clock::now());
    ignoredBytes_ += reader_.SkippedBytes() - skippedBefore;
}

bool MatrixSimulator::ReadCommands()
{
    std::uint8_t buffer[1024];
    for (;;) {
        const ssize_t count = ::read(port_.MasterFd(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno == EAGAIN)
            return true;
        if (count <= 0)
            return false;  // EIO: the terminal is gone
        const Clock::time_point now = Clock::now();
        if (now < deafUntil_) {
            ignoredBytes_ += static_cast<std::size_t>(count);
            continue;
        }
        const std::size_t skippedBefore = reader_.SkippedBytes();
        const auto commands = reader_.Feed({buffer, static_cast<std::size_t>(count)}, now);
        ignoredBytes_ += reader_.SkippedBytes() - skippedBefore;
        for (const ReceivedCommand& command : commands) {
            if (Clock::now() < deafUntil_) {
                ignoredBytes_ += command.text.size();  // came in the same read as a restart
                continue;
            }
            if (!Handle(command, now))
                return false;
        }
    }
}

bool MatrixSimulator::Handle(const ReceivedCommand& command, Clock::time_point received)
{
    std::unique_lock lock(mutex_);
    log_.push_back(command.text);
    logTimes_.push_back(received);
    if (log_.size() > kCommandLogLimit) {
        log_.pop_front();
        logTimes_.pop_front();
    }
    logChanged_.notify_all();
    const SimulatorFaults faults = faults_;
    sim::Bytes reply;
    bool restart = false;
    switch (command.kind) {
    case CommandKind::Status:
        reply = ReplyWriter::StatusReply(command.text, state_, faults.badChecksum);
        break;
    case CommandKind::Read:
        reply = command.text == protocol::kReadName
                  ? ReplyWriter::NameReply(command.text, state_.name, !faults.nameWithoutLineFeed)
                  : ReplyWriter::Acknowledge(command.text, CommandOutcome::Refused);
        break;
    case CommandKind::Set: {
        // Ignoring sets, the device answers as it would but changes nothing.
        MatrixState scratch = state_;
        MatrixState& target = faults.ignoreSets ? scratch : state_;
        const CommandOutcome outcome = command.tooLong ? CommandOutcome::Refused : target.Apply(command.text);
        restart = outcome == CommandOutcome::Restart && !faults.ignoreSets;
        reply = ReplyWriter::Acknowledge(command.text, outcome);
        break;
    }
    case CommandKind::Other:
        return true;  // not this device's language: no answer
    }
    lock.unlock();
    const bool sent = SendReply(reply, faults);
    if (restart) {
        // What arrived while the acknowledgement went out is lost with the reboot too.
        deafUntil_ = Clock::now() + kRestartTime;
        reader_ = CommandReader();
    }
    return sent;
}

bool MatrixSimulator::SendReports()
{
    for (;;) {
        std::unique_lock lock(mutex_);
        if (reports_.empty())
            return true;
        const Report report = reports_.front();
        reports_.erase(reports_.begin());
        const SimulatorFaults faults = faults_;
        if (!port_.HasPeer())
            continue;  // the panel left before the report went out
        sim::Bytes bytes;
        switch (report) {
        case Report::Net:
            bytes = ReplyWriter::StatusReport(protocol::FrameType::Net, state_, faults.badChecksum);
            break;
        case Report::Routing:
            bytes = ReplyWriter::StatusReport(protocol::FrameType::Routing, state_, faults.badChecksum);
            break;
        case Report::Edid:
            bytes = ReplyWriter::StatusReport(protocol::FrameType::Edid, state_, faults.badChecksum);
            break;
        case Report::Name:
            bytes = NameLine(state_.name, !faults.nameWithoutLineFeed);
            break;
        }
        lock.unlock();
        if (!SendReply(bytes, faults))
            return false;
    }
}

bool MatrixSimulator::SendReply(const sim::Bytes& reply, const SimulatorFaults& faults)
{
    if (faults.silent)
        return true;
    const std::span<const std::uint8_t> bytes(reply);
    if (faults.splitReplies) {
        const std::size_t cut = SplitPoint(reply);
        if (!Send(bytes.first(cut)) || !WaitUntil(Clock::now() + faults.splitGap) || !Send(bytes.subspan(cut)))
            return false;
    } else if (!Send(bytes)) {
        return false;
    }
    return !faults.noise || Send(ReplyWriter::Noise());
}

unsigned MatrixSimulator::PaceBaud() const
{
    const unsigned baud = port_.Baud();
    return baud != 0 ? baud : kDefaultBaud;
}

// Writes at the pace of the line, in slices of about 10 ms of line time.
bool MatrixSimulator::Send(std::span<const std::uint8_t> bytes)
{
    const unsigned baud = PaceBaud();
    const Clock::duration byteTime = ByteTime(baud);
    const std::size_t slice = std::max<std::size_t>(1, baud / 1000);
    Clock::time_point lineFree = Clock::now();
    while (!bytes.empty()) {
        const std::size_t count = std::min(slice, bytes.size());
        if (!WriteAll(bytes.first(count)))
            return false;
        bytes = bytes.subspan(count);
        lineFree += byteTime * static_cast<long>(count);
        if (!WaitUntil(lineFree))
            return false;
    }
    return true;
}

bool MatrixSimulator::WriteAll(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t count = ::write(port_.MasterFd(), bytes.data(), bytes.size());
        if (count > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno != EAGAIN)
            return false;
        // The panel has not read for a while and the terminal's buffer is full.
        pollfd fds[] = {{stopFd_, POLLIN, 0}, {port_.MasterFd(), POLLOUT, 0}};
        const timespec wait = ToTimespec(kStalledLine);
        const int ready = ::ppoll(fds, std::size(fds), &wait, nullptr);
        if (ready < 0 && errno != EINTR)
            return false;
        if (stop_)
            return false;
        if (ready == 0) {
            std::lock_guard lock(mutex_);
            port_.DiscardUnread();
            return true;  // the rest of these bytes fall off the line too
        }
    }
    return true;
}

bool MatrixSimulator::WaitUntil(Clock::time_point deadline)
{
    for (;;) {
        if (stop_)
            return false;
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return true;
        pollfd fd{stopFd_, POLLIN, 0};
        const timespec wait = ToTimespec(deadline - now);
        if (::ppoll(&fd, 1, &wait, nullptr) < 0 && errno != EINTR)
            return false;
    }
}
