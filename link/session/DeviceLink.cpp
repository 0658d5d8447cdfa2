#include "DeviceLink.h"

#include "PosixSerialDevice.h"
#include "Protocol.h"
#include "TcpSerialDevice.h"
#include "VirtualPortDirectory.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

std::unique_ptr<SerialDevice> SerialPortFor(const std::string& port)
{
    if (TcpSerialDevice::IsTcpName(port))
        return std::make_unique<TcpSerialDevice>();
    return std::make_unique<PosixSerialDevice>();
}

// The bound of every write: a constant and a time per byte.
constexpr std::chrono::milliseconds kWriteConstant{1000};
constexpr std::chrono::milliseconds kWritePerByte{1};

// The full pause before a write; only the stop ends it early.
void Pause(std::chrono::milliseconds time, std::stop_token stop)
{
    std::mutex lock;
    std::condition_variable_any never;
    std::unique_lock hold(lock);
    never.wait_for(hold, stop, time, [] { return false; });
}

}  // namespace

DeviceLink::DeviceLink() : DeviceLink(SerialPortFor) {}

DeviceLink::DeviceLink(TransportFactory transportFor) : transportFor_(std::move(transportFor)) {}

DeviceLink::~DeviceLink()
{
    // Closing purges what is still waiting to go out, as a line that is gone
    // needs; a program that ends right after its command would lose that
    // command, so the line drains first.
    if (!line_ || !line_->IsOpen())
        return;
    line_->Drain();
    line_->Close(false);
}

bool DeviceLink::Open(const std::string& port, std::uint32_t baud, OpenFailure& failure, std::stop_token stop)
{
    line_ = std::make_unique<ByteLine>(transportFor_(port));
    // A new line starts from nothing known.
    snapshot_ = DeviceSnapshot{};
    parser_.Forget();
    BeginWaiting();
    if (stop.stop_requested()) {
        failure = {false, EINTR};
        return false;
    }
    // The transport forgets older wakes when it opens, so a stop that comes
    // in that instant can still wait out the connect; any later one ends it.
    const std::stop_callback wake(stop, [line = line_.get()] { line->Wake(); });
    failure.opened = line_->Open(VirtualPortDirectory::Resolve(port));
    if (failure.opened && line_->SetRaw(kWriteConstant, kWritePerByte) && line_->SetSpeed(baud))
        return true;
    failure.error = errno;
    if (failure.opened)
        line_->Close(true);
    return false;
}

bool DeviceLink::IsOpen() const
{
    return line_ && line_->IsOpen();
}

std::chrono::steady_clock::time_point DeviceLink::NextWriteAt() const
{
    return line_->LastWriteEnd() + std::chrono::milliseconds(protocol::kCommandPauseMs);
}

bool DeviceLink::Send(std::string_view command, std::stop_token stop)
{
    if (!line_ || stop.stop_requested())
        return false;
    // The device's gap, kept here alone.
    if (pacing_ == Pacing::BeforeEachWrite)
        Pause(std::chrono::milliseconds(protocol::kCommandPauseMs), stop);
    else if (!AwaitGap(stop))
        return false;
    return line_->Write(command.data(), command.size(), stop) == command.size();
}

bool DeviceLink::AwaitGap(std::stop_token stop)
{
    if (!line_)
        return false;
    if (pacing_ != Pacing::FromPreviousWrite)
        return true;
    // Nothing ends it early but the stop or a line that goes.
    const Outcome outcome = WaitUntil([] { return false; }, NextWriteAt(), stop);
    return outcome == Outcome::Silent;
}

bool DeviceLink::PortGone()
{
    return line_ && line_->WaitReadable(0, false) == SerialDevice::WaitResult::HungUp;
}

DeviceLink::Outcome DeviceLink::Ask(std::string_view request, std::span<const DataKind> kinds,
                                    std::chrono::milliseconds timeout, std::stop_token stop)
{
    if (!line_)
        return Outcome::WriteFailed;
    // The gap first, so what comes during it is not taken for the reply.
    if (!AwaitGap(stop))
        return SendFailure(stop);
    // Bytes from before the request (a front-panel report, an earlier
    // acknowledgement) are not its reply.
    DiscardQueued();
    BeginWaiting();
    if (!Send(request, stop))
        return SendFailure(stop);
    DataKindSet wanted;
    for (DataKind kind : kinds)
        wanted.Add(kind);
    const Outcome outcome = WaitUntil([&] { return sinceRequest_.HasAll(wanted); }, Clock::now() + timeout, stop);
    // The caller has these now; NextReport tells only of what comes after.
    if (outcome == Outcome::Decoded)
        unreported_.Remove(wanted);
    return outcome;
}

DeviceLink::Outcome DeviceLink::Refresh(DataKind kind, std::chrono::milliseconds timeout, std::stop_token stop)
{
    const DataKind kinds[] = {kind};
    return Ask(DataKinds::Of(kind).request, kinds, timeout, stop);
}

DeviceLink::Outcome DeviceLink::RefreshWholeState(std::chrono::milliseconds timeout, std::stop_token stop)
{
    std::vector<DataKind> whole;
    for (const DataKindInfo& kind : DataKinds::All())
        if (kind.inWholeState)
            whole.push_back(kind.kind);
    return Ask(protocol::kStatusAll, whole, timeout, stop);
}

DeviceLink::Outcome DeviceLink::PollWholeState(std::chrono::milliseconds timeout, std::stop_token stop)
{
    if (!line_)
        return Outcome::WriteFailed;
    if (!AwaitGap(stop))
        return SendFailure(stop);
    DiscardQueued();
    BeginWaiting();
    const DataKindSet whole = DataKindSet::WholeState();
    // Parts that answer different requests add up, as in the panel's poll.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (!Send(protocol::kStatusAll, stop))
            return SendFailure(stop);
        const Outcome outcome = WaitUntil([&] { return sinceRequest_.HasAll(whole); },
                                          std::min(Clock::now() + kPollPause, deadline), stop);
        if (outcome == Outcome::Decoded)
            unreported_.Remove(whole);
        if (outcome != Outcome::Silent || Clock::now() >= deadline)
            return outcome;
    }
}

DeviceLink::Outcome DeviceLink::NextReport(std::vector<DataKind>& kinds, std::chrono::milliseconds timeout,
                                           std::stop_token stop)
{
    kinds.clear();
    if (!line_)
        return Outcome::PortGone;
    const auto take = [&] {
        for (const DataKindInfo& kind : DataKinds::All())
            if (unreported_.Has(kind.kind))
                kinds.push_back(kind.kind);
        unreported_.Clear();
        return !kinds.empty();
    };
    return WaitUntil(take, Clock::now() + timeout, stop);
}

DeviceLink::Outcome DeviceLink::SendFailure(std::stop_token stop)
{
    if (stop.stop_requested())
        return Outcome::Stopped;
    return PortGone() ? Outcome::PortGone : Outcome::WriteFailed;
}

DeviceLink::Outcome DeviceLink::WaitUntil(const std::function<bool()>& done, Clock::time_point deadline,
                                          std::stop_token stop)
{
    line_->ResetWake();
    const std::stop_callback wake(stop, [this] { line_->Wake(); });
    while (!done()) {
        if (stop.stop_requested())
            return Outcome::Stopped;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return Outcome::Silent;
        switch (line_->WaitReadable(static_cast<int>(std::min<long long>(left, INT_MAX)), true)) {
        case SerialDevice::WaitResult::HungUp:
            return Outcome::PortGone;
        case SerialDevice::WaitResult::Failed:
            return Outcome::Silent;
        case SerialDevice::WaitResult::Events:
            Gather();
            break;
        case SerialDevice::WaitResult::Woken:
        case SerialDevice::WaitResult::TimedOut:
            break;
        }
    }
    return Outcome::Decoded;
}

void DeviceLink::Gather()
{
    std::array<std::uint8_t, protocol::kReceiveCapacity> buffer;
    const std::size_t count = line_->Read(buffer.data(), buffer.size());
    if (count == 0)
        return;
    const std::span<const std::uint8_t> bytes(buffer.data(), count);
    if (tap_)
        tap_(bytes);
    answers_.Take(bytes);
    // The parser keeps the start of a reply split over reads; what it
    // returns is decoded, each reply once.
    for (DataKind kind : parser_.Feed(bytes)) {
        sinceRequest_.Add(kind);
        unreported_.Add(kind);
    }
}

void DeviceLink::DiscardQueued()
{
    std::array<std::uint8_t, protocol::kReceiveCapacity> buffer;
    const std::size_t count = line_->Read(buffer.data(), buffer.size());
    const std::span<const std::uint8_t> bytes(buffer.data(), count);
    if (tap_ && count > 0)
        tap_(bytes);
    answers_.Take(bytes);
    parser_.Forget();
}

std::optional<AnswerWords::Word> DeviceLink::BeginRequest(std::stop_token stop)
{
    if (!line_)
        return AnswerWords::Word::None;
    // What the device said up to the gap's end answers what was sent before.
    if (!AwaitGap(stop))
        return std::nullopt;
    DiscardQueued();
    const AnswerWords::Word before = answers_.Gravest();
    answers_.Reset();
    BeginWaiting();
    return before;
}

DeviceLink::Outcome DeviceLink::AwaitAnswer(std::chrono::milliseconds timeout, bool anyReply, std::stop_token stop)
{
    if (!line_)
        return Outcome::PortGone;
    return WaitUntil(
        [&] {
            if (answers_.Gravest() != AnswerWords::Word::None)
                return true;
            return anyReply && !sinceRequest_.Empty();
        },
        Clock::now() + timeout, stop);
}

std::string DeviceLink::OpenFailureText(const OpenFailure& failure)
{
    if (failure.opened)
        return "it cannot be set up (" + std::string(std::strerror(failure.error)) + ")";
    switch (failure.error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "there is no such port ('hdmi-matrix ports' lists them)";
    case EACCES:
    case EPERM:
        return "permission denied; add the user to the dialout group "
               "(sudo usermod -aG dialout \"$USER\") and log in again";
    case EBUSY:
    case EWOULDBLOCK:
        return "it is in use by another program";
    case ENOTTY:
        return "it is not a serial port";
    default:
        return std::strerror(failure.error);
    }
}
