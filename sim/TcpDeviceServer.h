#pragma once
// The simulated matrix on a TCP socket, the way a matrix in a rack is usually
// reached: through a serial device server in raw TCP mode. One client at a
// time; while it is connected the server holds the simulator's serial port
// (its published pseudo-terminal) and passes the bytes both ways unchanged.
// A second client is turned away at once. When the port goes (hangup, Stop)
// the client's connection is reset; a client that comes while the port is
// gone is reset too. The simulator itself is not changed: to it the server
// is one more program that has its port open.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class MatrixSimulator;

class TcpDeviceServer {
public:
    explicit TcpDeviceServer(MatrixSimulator& simulator);
    ~TcpDeviceServer();
    TcpDeviceServer(const TcpDeviceServer&) = delete;
    TcpDeviceServer& operator=(const TcpDeviceServer&) = delete;

    // Listens on 127.0.0.1:port (0: a free port, see Port()). False with a reason in error.
    bool Start(std::uint16_t port, std::string* error = nullptr);
    // Closes the listener and any client's connection (reset).
    void Stop();
    bool IsRunning() const { return worker_.joinable(); }
    // The port it listens on; 0 when stopped.
    std::uint16_t Port() const { return port_; }
    // Whether a client is connected and holds the serial port now.
    bool HasClient() const { return client_ >= 0; }

private:
    void Run();
    void Accept();
    // Ends the client's connection with a reset, and lets go of the serial port.
    void DropClient();

    MatrixSimulator& simulator_;
    int listen_ = -1;
    int stopFd_ = -1;
    std::atomic<int> client_{-1};
    int line_ = -1;  // the simulator's port, while a client is connected (worker only)
    std::uint16_t port_ = 0;
    std::thread worker_;
};
