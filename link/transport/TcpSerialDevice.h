#pragma once
// The serial port layer over a TCP connection, for a matrix reached through a
// serial device server in raw TCP mode (or its own network port): the port's
// name is "tcp://HOST:PORT" (HOST a name, an IPv4 address or [IPv6]). Bytes
// pass unchanged both ways. There are no line settings to make: the baud rate
// and the line's framing are the device server's, so they are kept only to be
// read back. The line hangs up when the connection is closed or reset; the
// device server decides who may connect, so the open is not exclusive here.
// Like the tty layer it never blocks, and an eventfd wakes every wait.

#include "LineWaiter.h"
#include "SerialDevice.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

class TcpSerialDevice : public SerialDevice {
public:
    static constexpr std::string_view kScheme = "tcp://";
    // How long a connect may take before the open gives up.
    static constexpr int kConnectTimeoutMs = 3000;
    static constexpr int kDrainTimeoutMs = 2000;

    struct Endpoint {
        std::string host;  // without the brackets of an IPv6 address
        std::uint16_t port = 0;
        bool operator==(const Endpoint&) const = default;
    };
    // True when the name asks for TCP (it starts with "tcp://").
    static bool IsTcpName(std::string_view name);
    // HOST and PORT (1 to 65535, plain decimal) of "tcp://HOST:PORT"; nothing when malformed.
    static std::optional<Endpoint> ParseName(std::string_view name);

    TcpSerialDevice();
    ~TcpSerialDevice() override;
    TcpSerialDevice(const TcpSerialDevice&) = delete;
    TcpSerialDevice& operator=(const TcpSerialDevice&) = delete;

    // Resolves the host and connects, waiting at most kConnectTimeoutMs; a
    // Wake() ends the wait. Fails with EINVAL for a malformed name and
    // EHOSTUNREACH for a host that does not resolve.
    bool Open(const std::string& path) override;
    void Close() override;
    bool IsOpen() const override;
    bool IsHungUp() const override;
    int Handle() const override;

    bool SetRawMode() override;
    bool GetLineSettings(LineSettings& settings) override;
    bool SetLineSettings(const LineSettings& settings) override;
    bool Purge(bool receive, bool transmit) override;
    bool QueuedBytes(std::size_t& count) override;
    bool TakeLineErrors(std::uint32_t& errors) override;
    bool ModemStatus(std::uint32_t& status) override;

    bool SetEventMask(std::uint32_t mask) override;
    WaitResult WaitEvent(std::uint32_t& events, int timeoutMs) override;
    WaitResult WaitReadable(int timeoutMs, bool wakeable) override;
    WaitResult WaitWritable(int timeoutMs, bool wakeable) override;
    bool WaitWake(int timeoutMs) override;
    void Wake() override;
    void ResetWake() override;

    ssize_t Read(void* buffer, std::size_t count) override;
    ssize_t Write(const void* bytes, std::size_t count) override;
    // Waits (at most kDrainTimeoutMs) until the peer has taken what was sent.
    bool Drain() override;

private:
    bool Connect(const Endpoint& endpoint);
    WaitResult WaitSocket(short events, int timeoutMs, bool wakeable);

    std::atomic<int> fd_{-1};
    std::atomic<bool> hungUp_{false};
    std::atomic<std::uint32_t> eventMask_{0};
    LineSettings settings_{115200, 8, false, 1, true};
    LineWaiter waiter_;  // the socket's events and the wake
};
