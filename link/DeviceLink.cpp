#include "DeviceLink.h"

#include "PosixSerialDevice.h"
#include "Protocol.h"
#include "TcpSerialDevice.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// Where text first occurs in bytes; bytes.size() when it does not.
std::size_t Find(const std::vector<std::uint8_t>& bytes, std::string_view text)
{
    const auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end(),
                                [](std::uint8_t byte, char c) { return byte == static_cast<std::uint8_t>(c); });
    return static_cast<std::size_t>(at - bytes.begin());
}

std::unique_ptr<SerialDevice> SerialPortFor(const std::string& port)
{
    if (TcpSerialDevice::IsTcpName(port))
        return std::make_unique<TcpSerialDevice>();
    return std::make_unique<PosixSerialDevice>();
}

}  // namespace

DeviceLink::DeviceLink() : DeviceLink(SerialPortFor) {}

DeviceLink::DeviceLink(TransportFactory transportFor) : transportFor_(std::move(transportFor)) {}

DeviceLink::~DeviceLink()
{
    // The channel's close purges what is still waiting to go out, as the
    // panel's disconnect should; a program that ends right after its command
    // would lose that command, so the line drains first.
    if (device_ == nullptr || !device_->IsOpen())
        return;
    device_->Drain();
    device_->Close();
}

bool DeviceLink::Open(const std::string& port, std::uint32_t baud, OpenFailure& failure, std::stop_token stop)
{
    auto device = transportFor_(port);
    device_ = device.get();
    session_ = std::make_unique<DeviceSession>(std::move(device));
    session_->SetPacing(pacing_);
    gathered_.clear();
    if (stop.stop_requested()) {
        failure = {false, EINTR};
        return false;
    }
    // The transport forgets older wakes when it opens, so a stop that comes
    // in that instant can still wait out the connect; any later one ends it.
    const std::stop_callback wake(stop, [device = device_] { device->Wake(); });
    // Nothing to announce to: the caller waits on the line itself.
    return session_->OpenUnmonitored(port, baud, failure.opened, failure.error);
}

bool DeviceLink::IsOpen() const
{
    return session_ && session_->IsOpen();
}

bool DeviceLink::Send(std::string_view command, std::stop_token stop)
{
    if (!session_ || stop.stop_requested() || !AwaitGap(stop))
        return false;
    return session_->Send(command, stop) == command.size();
}

bool DeviceLink::AwaitGap(std::stop_token stop)
{
    if (!session_)
        return false;
    if (pacing_ != DeviceSession::Pacing::FromPreviousWrite)
        return true;
    // Nothing ends it early but the stop or a line that goes; the session's
    // own pause covers a wait that could not be made.
    const Outcome outcome = WaitUntil([] { return false; }, session_->NextWriteAt(), stop);
    return outcome == Outcome::Silent;
}

bool DeviceLink::PortGone()
{
    return device_ != nullptr && device_->WaitReadable(0, false) == SerialDevice::WaitResult::HungUp;
}

DeviceLink::Outcome DeviceLink::Ask(std::string_view request, std::span<const DataKind> kinds,
                                    std::chrono::milliseconds timeout, std::stop_token stop)
{
    if (!session_)
        return Outcome::WriteFailed;
    // The gap first, so what comes during it is not taken for the reply.
    if (!AwaitGap(stop))
        return SendFailure(stop);
    // Bytes from before the request (a front-panel report, an earlier
    // acknowledgement) are not its reply.
    DiscardQueued();
    session_->Flags().LowerAll();
    if (!Send(request, stop))
        return SendFailure(stop);
    ConnectionFlags& flags = session_->Flags();
    const Outcome outcome = WaitUntil(
        [&] {
            return std::all_of(kinds.begin(), kinds.end(), [&](DataKind kind) {
                return DataKinds::Flag(flags, kind, RefreshForm::Manual).IsRaised();
            });
        },
        Clock::now() + timeout, stop);
    // The caller has these now; NextReport tells only of what comes after.
    if (outcome == Outcome::Decoded)
        for (DataKind kind : kinds)
            DataKinds::Flag(flags, kind, RefreshForm::Updater).Lower();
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
    if (!session_)
        return Outcome::WriteFailed;
    if (!AwaitGap(stop))
        return SendFailure(stop);
    DiscardQueued();
    session_->Flags().LowerAll();
    ConnectionFlags& flags = session_->Flags();
    // Parts that answer different requests add up, as in the panel's poll.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (!Send(protocol::kStatusAll, stop))
            return SendFailure(stop);
        const Outcome outcome = WaitUntil([&] { return DataKinds::WholeStateIn(flags, RefreshForm::Manual); },
                                          std::min(Clock::now() + kPollPause, deadline), stop);
        if (outcome == Outcome::Decoded)
            LowerWholeStateReady(flags);
        if (outcome != Outcome::Silent || Clock::now() >= deadline)
            return outcome;
    }
}

DeviceLink::Outcome DeviceLink::NextReport(std::vector<DataKind>& kinds, std::chrono::milliseconds timeout,
                                           std::stop_token stop)
{
    kinds.clear();
    if (!session_)
        return Outcome::PortGone;
    ConnectionFlags& flags = session_->Flags();
    const auto take = [&] {
        for (const DataKindInfo& kind : DataKinds::All()) {
            ConnectionFlags::Flag& ready = DataKinds::Flag(flags, kind.kind, RefreshForm::Updater);
            if (ready.IsRaised()) {
                ready.Lower();
                kinds.push_back(kind.kind);
            }
        }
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

void DeviceLink::LowerWholeStateReady(ConnectionFlags& flags)
{
    for (const DataKindInfo& kind : DataKinds::All())
        if (kind.inWholeState)
            (flags.*kind.ready).Lower();
}

DeviceLink::Outcome DeviceLink::WaitUntil(const std::function<bool()>& done, Clock::time_point deadline,
                                          std::stop_token stop)
{
    device_->ResetWake();
    const std::stop_callback wake(stop, [this] { device_->Wake(); });
    while (!done()) {
        if (stop.stop_requested())
            return Outcome::Stopped;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return Outcome::Silent;
        switch (device_->WaitReadable(static_cast<int>(std::min<long long>(left, INT_MAX)), true)) {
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
    const std::size_t count = session_->ReadQueued(buffer);
    if (count == 0)
        return;
    if (tap_)
        tap_(std::span<const std::uint8_t>(buffer.data(), count));
    answers_.Take(std::span<const std::uint8_t>(buffer.data(), count));
    // A talkative device could outgrow one chunk; what decoded so far keeps its flags.
    if (gathered_.size() + count > protocol::kReceiveCapacity)
        gathered_.clear();
    gathered_.insert(gathered_.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
    // The parser takes each chunk alone, so what has gathered so far is parsed
    // again as one chunk: a reply split over reads still decodes. The name's
    // text ends at the first zero byte, and noise that came before the reply
    // may hold one, so the parse starts where the reply does, at its first
    // frame marker or name word; frames are found wherever they stand, and
    // what follows a reply ends nothing in it.
    const std::size_t start =
        std::min(Find(gathered_, protocol::kFrameMarker), Find(gathered_, protocol::kNameReplyWord));
    if (start >= gathered_.size())
        return;
    // What was decoded goes, so no reply is announced twice.
    const std::size_t used = session_->Parse(std::span(gathered_).subspan(start));
    if (used > 0)
        gathered_.erase(gathered_.begin(), gathered_.begin() + static_cast<std::ptrdiff_t>(start + used));
}

void DeviceLink::DiscardQueued()
{
    std::array<std::uint8_t, protocol::kReceiveCapacity> buffer;
    const std::size_t count = session_->ReadQueued(buffer);
    if (tap_ && count > 0)
        tap_(std::span<const std::uint8_t>(buffer.data(), count));
    answers_.Take(std::span<const std::uint8_t>(buffer.data(), count));
    gathered_.clear();
}

AnswerWords::Word DeviceLink::BeginRequest()
{
    if (!session_)
        return AnswerWords::Word::None;
    DiscardQueued();
    const AnswerWords::Word before = answers_.Gravest();
    answers_.Reset();
    session_->Flags().LowerAll();
    return before;
}

DeviceLink::Outcome DeviceLink::AwaitAnswer(std::chrono::milliseconds timeout, bool anyReply, std::stop_token stop)
{
    if (!session_)
        return Outcome::PortGone;
    const ConnectionFlags& flags = session_->Flags();
    return WaitUntil(
        [&] {
            if (answers_.Gravest() != AnswerWords::Word::None)
                return true;
            return anyReply && std::ranges::any_of(DataKinds::All(), [&](const DataKindInfo& kind) {
                       return DataKinds::Flag(flags, kind.kind, RefreshForm::Manual).IsRaised();
                   });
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
