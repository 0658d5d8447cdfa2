#include "DeviceSession.h"

#include "Protocol.h"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <span>

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

DeviceSession::DeviceSession() = default;

DeviceSession::DeviceSession(std::unique_ptr<SerialDevice> device) : channel_(std::move(device)) {}

std::size_t DeviceSession::Send(std::string_view command, std::stop_token stop)
{
    const auto pause = pacing_ == Pacing::FromPreviousWrite
                         ? std::chrono::ceil<std::chrono::milliseconds>(NextWriteAt() - Clock::now())
                         : std::chrono::milliseconds(protocol::kCommandPauseMs);
    if (pause.count() > 0)
        pause_(pause, stop);
    return Write(command, stop);
}

std::size_t DeviceSession::Write(std::string_view command, std::stop_token stop)
{
    const std::size_t written = channel_.WriteBytes(command.data(), command.size(), stop);
    if (written > 0) {
        // Ten bits a byte (start, eight data, stop) at the line's speed.
        const std::uint32_t baud = baud_;
        const auto lineTime = baud == 0 ? Clock::duration::zero()
                                        : std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(10.0 * static_cast<double>(written) / baud));
        lineFreeAt_ = Clock::now() + lineTime;
    }
    return written;
}

Clock::time_point DeviceSession::NextWriteAt() const
{
    return lineFreeAt_.load() + std::chrono::milliseconds(protocol::kCommandPauseMs);
}

void DeviceSession::Queue(std::string command, CommandSender::Written written)
{
    sender_.Queue(std::move(command), std::move(written));
}

void DeviceSession::AfterQueued(CommandSender::Written done)
{
    sender_.AfterQueued(std::move(done));
}

void DeviceSession::CloseQueue()
{
    sender_.CloseLine();
}

bool DeviceSession::QueueIdle() const
{
    return sender_.Idle();
}

void DeviceSession::WaitForQueued()
{
    sender_.WaitUntilIdle();
}

void DeviceSession::CommandPause(std::chrono::milliseconds time, std::stop_token stop)
{
    // A wait that nothing notifies but the stop; it runs its full time otherwise.
    std::mutex lock;
    std::condition_variable_any never;
    std::unique_lock hold(lock);
    never.wait_for(hold, stop, time, [] { return false; });
}

void DeviceSession::SetPause(Pause pause)
{
    pause_ = std::move(pause);
}

std::size_t DeviceSession::ReceiveQueued()
{
    // A fresh zeroed buffer each time, with room for a terminator after the
    // bytes read; the parser reads only the bytes themselves.
    std::array<std::uint8_t, protocol::kReceiveBufferSize> buffer{};
    const std::size_t count = channel_.ReadAvailable(buffer.data(), protocol::kReceiveCapacity);
    parser_.Parse(std::span<const std::uint8_t>(buffer.data(), count));
    return count;
}

std::size_t DeviceSession::ReadQueued(std::span<std::uint8_t> buffer)
{
    return channel_.ReadAvailable(buffer.data(), buffer.size());
}

std::size_t DeviceSession::Parse(std::span<const std::uint8_t> gathered)
{
    return parser_.Parse(gathered);
}

bool DeviceSession::OpenChannel(const std::string& port, std::uint32_t baud)
{
    // The channel closes an open port before it opens again; its commands go with it.
    if (channel_.IsOpen())
        sender_.Drop();
    baud_ = baud;
    lineFreeAt_ = Clock::now();
    const bool opened = channel_.OpenChannel(port, baud);
    // A step after the open may have failed with the port left open; what is
    // queued then goes out on it, as a write on an open port does.
    if (channel_.IsOpen())
        sender_.OpenLine();
    return opened;
}

bool DeviceSession::OpenUnmonitored(const std::string& port, std::uint32_t baud, bool& opened, int& error)
{
    channel_.startMonitorOnOpen = false;
    channel_.SetPortName(port);
    baud_ = baud;
    lineFreeAt_ = Clock::now();
    opened = channel_.OpenPort();
    if (opened && channel_.ConfigurePort() && channel_.SetLineSettings(baud))
        return true;
    error = errno;
    if (opened)
        channel_.ClosePort();
    return false;
}

void DeviceSession::ClosePort()
{
    // First, so a command whose write comes after this finds its line ended
    // under the channel's lock, whatever is opened by then.
    sender_.Drop();
    channel_.ClosePort();
}

void DeviceSession::CloseAfterSending()
{
    sender_.Drop();
    channel_.CloseAfterSending();
}

bool DeviceSession::IsOpen() const
{
    return channel_.IsOpen();
}

void DeviceSession::SetNotifyWindow(NotificationSink sink)
{
    channel_.SetNotifyWindow(std::move(sink));
}

void DeviceSession::SetMessageBox(MessageBoxFunction showMessage)
{
    channel_.SetMessageBox(std::move(showMessage));
}

void DeviceSession::ResetAtConnect()
{
    flags_.LowerAll();
    snapshot_.ResetAtConnect();
}

void DeviceSession::EditSnapshot(const std::function<void(DeviceSnapshot&)>& change)
{
    change(snapshot_);
}
