#include "DeviceSession.h"

#include "Protocol.h"

#include <array>
#include <chrono>
#include <span>
#include <thread>

DeviceSession::DeviceSession() = default;

DeviceSession::DeviceSession(std::unique_ptr<SerialDevice> device) : channel(std::move(device)) {}

std::size_t DeviceSession::Send(std::string_view command)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(protocol::kCommandPauseMs));
    return channel.WriteBytes(command.data(), command.size());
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
