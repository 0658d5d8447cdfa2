#include "DeviceSession.h"

#include "Protocol.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <span>

DeviceSession::DeviceSession() = default;

DeviceSession::DeviceSession(std::unique_ptr<SerialDevice> device) : channel(std::move(device)) {}

std::size_t DeviceSession::Send(std::string_view command, std::stop_token stop)
{
    pause_(std::chrono::milliseconds(protocol::kCommandPauseMs), stop);
    return channel.WriteBytes(command.data(), command.size(), stop);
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
    const std::size_t count = channel.ReadAvailable(buffer.data(), protocol::kReceiveCapacity);
    parser.Parse(std::span<const std::uint8_t>(buffer.data(), count));
    return count;
}
