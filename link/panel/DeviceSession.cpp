#include "DeviceSession.h"

#include "PanelKinds.h"
#include "Protocol.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <span>

DeviceSession::DeviceSession() = default;

DeviceSession::DeviceSession(std::unique_ptr<SerialDevice> device) : channel_(std::move(device)) {}

std::size_t DeviceSession::Send(std::string_view command, std::stop_token stop)
{
    pause_(std::chrono::milliseconds(protocol::kCommandPauseMs), stop);
    return Write(command, stop);
}

std::size_t DeviceSession::Write(std::string_view command, std::stop_token stop)
{
    return channel_.WriteBytes(command.data(), command.size(), stop);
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
    const ParsedReplies parsed = parser_.Parse(std::span<const std::uint8_t>(buffer.data(), count));
    PanelKinds::Announce(flags_, parsed.kinds);
    return count;
}

bool DeviceSession::OpenChannel(const std::string& port, std::uint32_t baud)
{
    // The channel closes an open port before it opens again; its commands go with it.
    if (channel_.IsOpen())
        sender_.Drop();
    const bool opened = channel_.OpenChannel(port, baud);
    // A step after the open may have failed with the port left open; what is
    // queued then goes out on it, as a write on an open port does.
    if (channel_.IsOpen())
        sender_.OpenLine();
    return opened;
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
