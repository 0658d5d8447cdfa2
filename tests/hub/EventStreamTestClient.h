#pragma once
// A client of the hub's event stream for tests (Boost.Beast's WebSocket):
// the upgrade with the headers and subprotocols given, the HTTP status of the
// answer (101 when it was taken), and each message as JSON, waited for with
// a time limit.

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class EventStreamTestClient {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    // Host is the address and port unless headers name it; protocols go in
    // Sec-WebSocket-Protocol (none: the header is left out).
    // receiveBuffer: the socket's receive buffer in bytes (0: the system's), to play a slow reader.
    EventStreamTestClient(unsigned short port, std::vector<std::string> protocols, Headers headers = {},
                          std::string target = "/api/events", int receiveBuffer = 0);
    ~EventStreamTestClient();

    int Status() const { return status_; }
    const std::string& Body() const { return body_; }  // the answer's body when refused
    const std::string& Protocol() const { return protocol_; }
    // The next message; nothing when none came in time or the stream closed.
    std::optional<nlohmann::json> Next(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Whether the hub closed the stream: what is still on its way is read and
    // dropped unparsed until the close, as long as each message comes within
    // the time (a dropped reader may have megabytes waiting in the kernel's buffers).
    bool Closed(std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    // Reads the next message into the buffer; false when none came in time or the stream closed.
    bool Receive(std::chrono::milliseconds timeout);

    // The loop, the WebSocket and its buffer: Beast's WebSocket headers stay out of the tests.
    struct Socket;
    std::unique_ptr<Socket> socket_;
    int status_ = 0;
    std::string body_;
    std::string protocol_;
    bool closed_ = false;
    bool gaveUp_ = false;  // a read timed out: the stream is unusable, though the hub did not close it
};
