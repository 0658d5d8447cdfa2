#pragma once
// One Videohub protocol client, on the hub's loop: the prelude at connect,
// then its blocks answered one after another in order (ACK or NAK, a route
// only once the device shows it), and every change of the hub sent as the
// lines that changed, never ahead of the answer the client waits for.
//
// Bounded whatever the client does: at most kQueuedBlocks of its blocks are
// cut from what it sent before it is read again; while more than
// pauseBytes wait to be written to it, it is not read; a client that takes
// nothing of what is written for `stall`, or lets more than queueLimit
// pile up, is dropped. An idle client has no timer and no buffer.

#include "MatrixService.h"
#include "VideohubBlockParser.h"
#include "VideohubView.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class VideohubSession : public std::enable_shared_from_this<VideohubSession> {
public:
    struct Limits {
        std::size_t pauseBytes = 64 * 1024;
        std::size_t queueLimit = 256 * 1024;
        std::chrono::milliseconds stall{10'000};
    };
    static constexpr std::size_t kQueuedBlocks = 16;
    static constexpr std::size_t kWriteChunk = 16 * 1024;
    // The kernel's send buffer: what a client that does not read can hold of the hub's memory there.
    static constexpr int kSendBuffer = 64 * 1024;

    // closed: called once, on the loop, when the connection ends.
    VideohubSession(boost::asio::ip::tcp::socket socket, MatrixService& service, std::string address, Limits limits,
                    std::function<void()> closed);

    void Start();
    // The hub's state changed: the client hears what changed, once its answer in hand is out.
    void Refresh();
    void Close(const std::string& why);

private:
    void Read();
    void Pump();
    // The answer to a block: its text now, or nothing when it comes later (through Answer).
    std::optional<std::string> Handle(const VideohubBlock& block);
    std::optional<std::string> Route(const VideohubBlock& block);
    std::optional<std::string> Labels(const VideohubBlock& block, bool inputs);
    std::optional<std::string> Locks(const VideohubBlock& block);
    std::optional<std::string> Device(const VideohubBlock& block);
    std::optional<std::string> Configuration(const VideohubBlock& block);
    void Answer(std::string text);
    void Flush();
    void Send(const std::string& text);
    void Write();
    std::size_t Queued() const { return pending_.size() + writing_.size(); }
    // The client's view of the hub's state now, worked out once per state.
    const VideohubView& Current();

    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer stall_;
    MatrixService& service_;
    std::string address_;
    LockOwner owner_;
    Limits limits_;
    std::function<void()> closed_;
    VideohubBlockParser parser_;
    std::string unread_;  // read, not yet cut into blocks (the block queue was full)
    std::deque<VideohubBlock> blocks_;
    VideohubView shown_;  // what the client has been told
    SharedHubState viewOf_;  // the state view_ was worked out from
    VideohubView view_;
    std::string pending_;
    std::string writing_;
    bool busy_ = false;      // a block's answer is being worked out
    bool reading_ = false;   // a wait for the client's bytes is in flight
    bool over_ = false;
};
