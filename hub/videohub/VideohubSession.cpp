/*
 * Speaks the Videohub protocol with one client: it reads blocks, answers each in turn and reports
 * changes of the hub's state. Read collects bytes, Pump cuts them into blocks and hands them to
 * Handle, and the answer goes through Send and Write to the socket. Handle returns the answer at
 * once, or nothing when the device must act first, in which case Answer carries on later. shown_
 * is the view the client has been told, and Flush sends what differs from it. busy_ keeps one
 * block in hand at a time and holds changes back until its answer is out.
 */
#include "VideohubSession.h"

#include "DeviceRequests.h"
#include "HubLog.h"
#include "PlainNumber.h"

#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>

namespace {

const std::string kAck = "ACK\n\n";
const std::string kNak = "NAK\n\n";

// "N rest": the zero-based index 0-7 and what follows its one space.
std::optional<std::pair<int, std::string>> IndexLine(const std::string& line)
{
    // Split at the first space only, so a label keeps its own spaces: "3 Camera 1" gives 3 and
    // "Camera 1". "3 " gives an empty text, while "3" alone is refused.
    const std::size_t space = line.find(' ');
    if (space == std::string::npos)
        return std::nullopt;
    const auto index = PlainNumber::Parse(std::string_view(line).substr(0, space), 0, VideohubView::kPorts - 1);
    if (!index)
        return std::nullopt;
    return std::pair{*index, line.substr(space + 1)};
}

// "Key: value" of the device and configuration blocks.
std::optional<std::pair<std::string, std::string>> FieldLine(const std::string& line)
{
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos)
        return std::nullopt;
    return std::pair{line.substr(0, colon), line.substr(colon + 2)};
}

}  // namespace

VideohubSession::VideohubSession(boost::asio::ip::tcp::socket socket, MatrixService& service, std::string address,
                                 Limits limits, std::function<void()> closed)
    : socket_(std::move(socket)), stall_(socket_.get_executor()), service_(service), address_(std::move(address)),
      owner_(LockOwner::Address(address_)), limits_(limits), closed_(std::move(closed))
{
}

void VideohubSession::Start()
{
    boost::system::error_code ignored;
    // Read calls read_some directly on the hub's loop; on a blocking socket a false readiness
    // report would hold up the whole hub.
    socket_.non_blocking(true, ignored);
    socket_.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    socket_.set_option(boost::asio::socket_base::send_buffer_size(kSendBuffer), ignored);
    // Recorded as shown along with the prelude, so the first Flush sends only what has changed
    // since.
    shown_ = Current();
    Send(shown_.Prelude());
    Read();
}

const VideohubView& VideohubSession::Current()
{
    // A client that sends many blocks between two changes costs one view, not one per block.
    if (SharedHubState now = service_.State(); now != viewOf_) {
        view_ = VideohubView::From(*now, address_);
        viewOf_ = std::move(now);
    }
    return view_;
}

void VideohubSession::Close(const std::string& why)
{
    if (over_)
        return;
    // Set before anything else, so handlers still to come see the end and closed_ is called once
    // at most. An empty reason, as for a client that hangs up or a server that stops, logs
    // nothing.
    over_ = true;
    if (!why.empty())
        HubLog::Line("videohub: " + address_ + " " + why);
    boost::system::error_code ignored;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    stall_.cancel();
    if (closed_)
        closed_();
}

void VideohubSession::Read()
{
    // Not while an answer is worked out or blocks wait, nor while the client is behind on reading.
    if (over_ || reading_ || busy_ || !unread_.empty() || !blocks_.empty() || Queued() > limits_.pauseBytes)
        return;
    reading_ = true;
    // Readiness first, the bytes after: an idle client holds no buffer.
    socket_.async_wait(boost::asio::ip::tcp::socket::wait_read,
                       [self = shared_from_this()](const boost::system::error_code& error) {
                           self->reading_ = false;
                           if (self->over_)
                               return;
                           if (error)
                               return self->Close("left (" + error.message() + ")");
                           std::array<char, 4096> buffer;
                           boost::system::error_code readError;
                           const std::size_t got = self->socket_.read_some(boost::asio::buffer(buffer), readError);
                           // Readiness can be reported with nothing to read; that is no error, so
                           // the wait starts again.
                           if (readError == boost::asio::error::would_block || readError == boost::asio::error::try_again)
                               return self->Read();
                           if (readError == boost::asio::error::eof)
                               return self->Close("");
                           if (readError)
                               return self->Close("left (" + readError.message() + ")");
                           // Overwriting is right here: Read starts a wait only when unread_ is
                           // empty, and Pump fills no bytes in.
                           self->unread_.assign(buffer.data(), got);
                           self->Pump();
                       });
}

void VideohubSession::Pump()
{
    while (!over_ && !busy_) {
        // Feed stops at kQueuedBlocks blocks and only the bytes it took are erased; the rest waits
        // for the next round. If no block comes out, all the bytes were taken and the parser holds
        // the unfinished block.
        if (blocks_.empty() && !unread_.empty())
            unread_.erase(0, parser_.Feed(unread_, blocks_, kQueuedBlocks));
        // Blocks stay queued while too much output waits; the end of a write calls Pump again.
        if (blocks_.empty() || Queued() > limits_.pauseBytes)
            break;
        const VideohubBlock block = std::move(blocks_.front());
        blocks_.pop_front();
        // Busy while it is handled: a change it causes is heard after its answer.
        busy_ = true;
        // No value means that the answer comes later through Answer. busy_ then stays set, which
        // ends the loop and keeps later blocks from overtaking this one.
        if (std::optional<std::string> answer = Handle(block)) {
            busy_ = false;
            Send(*answer);
            Flush();
        }
    }
    Read();
}

void VideohubSession::Answer(std::string text)
{
    // The late form of what Pump does after an immediate answer, in the same order: the answer,
    // then the changes, then the blocks that waited meanwhile.
    busy_ = false;
    Send(text);
    Flush();
    Pump();
}

void VideohubSession::Refresh()
{
    // A change skipped while busy is not lost, because the Flush after the answer compares whole
    // views.
    if (!busy_ && !over_)
        Flush();
}

void VideohubSession::Flush()
{
    const VideohubView& now = Current();
    if (now == shown_)
        return;
    const std::string changes = now.ChangesFrom(shown_);
    // Stored even when the difference gives no text, so the same comparison is not worked out
    // again at the next refresh.
    shown_ = now;
    if (!changes.empty())
        Send(changes);
}

std::optional<std::string> VideohubSession::Handle(const VideohubBlock& block)
{
    if (block.malformed)
        return kNak;
    // Tested before the case of an empty body, where PING would be taken for the name of a block
    // to show.
    if (block.header == "PING")
        return kAck;
    // A header alone asks for that block as it stands.
    if (block.lines.empty()) {
        // An empty text means that the view has no block of that name.
        const std::string whole = Current().Block(block.header);
        if (whole.empty())
            return kNak;
        return kAck + whole;
    }
    if (block.header == "VIDEO OUTPUT ROUTING")
        return Route(block);
    if (block.header == "INPUT LABELS" || block.header == "OUTPUT LABELS")
        return Labels(block, block.header == "INPUT LABELS");
    if (block.header == "VIDEO OUTPUT LOCKS")
        return Locks(block);
    if (block.header == "VIDEOHUB DEVICE")
        return Device(block);
    if (block.header == "CONFIGURATION")
        return Configuration(block);
    // Monitoring outputs, serial ports, processing units, alarms and whatever else: not here.
    return kNak;
}

std::optional<std::string> VideohubSession::Route(const VideohubBlock& block)
{
    // The protocol counts from 0 and the hub from 1: the line "0 3" sets wanted[0] to 4, so output
    // 1 shows input 4. If an output is named twice, the last line wins. Any bad line refuses the
    // block before a command is sent.
    std::array<std::optional<int>, VideohubView::kPorts> wanted{};
    for (const std::string& line : block.lines) {
        const auto entry = IndexLine(line);
        if (!entry)
            return kNak;
        const auto input = PlainNumber::Parse(entry->second, 0, VideohubView::kPorts - 1);
        if (!input)
            return kNak;
        wanted[static_cast<std::size_t>(entry->first)] = *input + 1;
    }
    // One burst of route commands, confirmed once by the routing read back.
    DeviceRequest request;
    std::uint8_t mask = 0;
    for (std::size_t out = 0; out < wanted.size(); ++out) {
        if (!wanted[out])
            continue;
        auto one = DeviceRequests::Route(static_cast<int>(out) + 1, *wanted[out]);
        if (!std::holds_alternative<DeviceRequest>(one))
            return kNak;
        DeviceRequest& route = std::get<DeviceRequest>(one);
        request.commands.insert(request.commands.end(), route.commands.begin(), route.commands.end());
        request.sets.outputs |= route.sets.outputs;
        // One bit for each output named: lines for outputs 0 and 2 give 1 | 4 = 5. A failure uses
        // it to report just those outputs.
        mask |= static_cast<std::uint8_t>(1u << out);
    }
    request.readBack = ReadBack::Routing;
    // wanted is copied into the check, which runs after this method has returned.
    request.mismatch = [wanted](const DeviceSnapshot& state) { return DeviceRequests::RoutingMismatch(wanted, state); };
    // The callback holds a bare this, so it relies on the weak pointer passed with it to tell
    // whether the session still exists. The over_ test covers a session that is closed but not yet
    // freed.
    service_.Submit(std::move(request), true, &owner_, weak_from_this(),
                    [this, mask](const MatrixService::Outcome& outcome) {
                        if (over_)
                            return;
                        if (outcome.outcome == RequestOutcome::Done)
                            return Answer(kAck);
                        HubLog::Line("videohub: " + address_ + ": route not done (" + outcome.message + ")");
                        // What the device really shows, so the client does not keep what it asked for.
                        const VideohubView& now = Current();
                        // The NAK carries the real routing of these outputs, so they are marked as
                        // shown; otherwise the Flush in Answer would send them a second time.
                        // Changes to other outputs still go out with that Flush.
                        for (int k = 0; k < VideohubView::kPorts; ++k)
                            if ((mask & (1u << k)) != 0)
                                shown_.routing[static_cast<std::size_t>(k)] = now.routing[static_cast<std::size_t>(k)];
                        Answer(kNak + now.RoutingBlock(mask));
                    });
    return std::nullopt;
}

std::optional<std::string> VideohubSession::Labels(const VideohubBlock& block, bool inputs)
{
    // Through the hub's own label rules, as the API's labels.
    const ::Labels& current = service_.Config().Config().labels;
    // Starts from the present labels, so outputs or inputs the client did not list keep theirs.
    nlohmann::json list = inputs ? current.inputs : current.outputs;
    for (const std::string& line : block.lines) {
        const auto entry = IndexLine(line);
        if (!entry)
            return kNak;
        list[static_cast<std::size_t>(entry->first)] = entry->second;
    }
    auto read = HubConfig::LabelsFromJson(nlohmann::json{{inputs ? "inputs" : "outputs", list}}, "labels", current);
    if (const FieldError* fault = std::get_if<FieldError>(&read)) {
        HubLog::Line("videohub: " + address_ + ": labels refused (" + fault->field + " " + fault->message + ")");
        return kNak;
    }
    const ::Labels next = std::get<::Labels>(read);
    std::string error;
    // The ACK depends on the update going through; the other clients learn of new labels by
    // comparing views, as this one does.
    if (!service_.Config().Update([&](HubConfig& config) { config.labels = next; }, error)) {
        HubLog::Line("config: " + error);
        return kNak;
    }
    return kAck;
}

std::optional<std::string> VideohubSession::Locks(const VideohubBlock& block)
{
    OutputLocks& locks = service_.Locks();
    // The lines are checked against the locks as they stood at the start. So "0 F" followed by "0
    // O" is refused while another owner holds output 1, since the F has not been applied yet.
    const OutputLocks::Table table = locks.Locks();
    std::vector<std::pair<int, char>> changes;
    for (const std::string& line : block.lines) {
        const auto entry = IndexLine(line);
        if (!entry || entry->second.size() != 1)
            return kNak;
        const char what = entry->second[0];
        const auto& held = table[static_cast<std::size_t>(entry->first)];
        // Taking or lifting another's lock is refused; F forces it.
        if ((what == 'O' || what == 'U') && held && *held != owner_)
            return kNak;
        if (what != 'O' && what != 'U' && what != 'F')
            return kNak;
        changes.emplace_back(entry->first + 1, what);
    }
    // Applied only after every line has passed, so a bad line can't leave some of the block's
    // locks changed.
    for (const auto& [output, what] : changes) {
        if (what == 'O')
            locks.Lock(output, owner_);
        else if (what == 'U')
            locks.Unlock(output, owner_);
        else
            locks.Force(output);
    }
    return kAck;
}

std::optional<std::string> VideohubSession::Device(const VideohubBlock& block)
{
    std::optional<std::string> name;
    for (const std::string& line : block.lines) {
        const auto field = FieldLine(line);
        // Lines without ": " and fields not known here are skipped, so a block without a friendly
        // name is acknowledged with nothing done. A read-only field refuses the block even after a
        // name, as nothing is submitted until the loop is over.
        if (!field)
            continue;
        if (field->first == "Friendly name")
            name = field->second;
        else if (field->first == "Device present" || field->first == "Model name" || field->first == "Unique ID"
                 || field->first.starts_with("Video ") || field->first == "Serial ports")
            return kNak;  // the device's own, not set from here
    }
    if (!name)
        return kAck;
    // Through the device's own name rules, confirmed by reading it back.
    auto request = DeviceRequests::Name(*name);
    if (const Refusal* refusal = std::get_if<Refusal>(&request)) {
        HubLog::Line("videohub: " + address_ + ": name refused (" + refusal->Text() + ")");
        return kNak;
    }
    service_.Submit(std::move(std::get<DeviceRequest>(request)), true, &owner_, weak_from_this(),
                    [this](const MatrixService::Outcome& outcome) {
                        if (!over_)
                            Answer(outcome.outcome == RequestOutcome::Done ? kAck : kNak);
                    });
    return std::nullopt;
}

std::optional<std::string> VideohubSession::Configuration(const VideohubBlock& block)
{
    // Nothing is stored: the block is acknowledged unless it asks for a take mode other than
    // "false".
    for (const std::string& line : block.lines) {
        const auto field = FieldLine(line);
        // The matrix switches at once: no take mode.
        if (field && field->first == "Take Mode" && field->second != "false")
            return kNak;
    }
    return kAck;
}

void VideohubSession::Send(const std::string& text)
{
    if (over_)
        return;
    pending_ += text;
    // State changes are queued even while reading is paused, so pauseBytes alone does not bound
    // the queue; this limit does, by closing the connection.
    if (Queued() > limits_.queueLimit)
        return Close("dropped: it does not read what the hub sends");
    Write();
}

void VideohubSession::Write()
{
    // A non-empty writing_ means that a write is under way. Its buffer must stay untouched until
    // the handler runs, so new text gathers in pending_ meanwhile.
    if (!writing_.empty() || pending_.empty() || over_)
        return;
    const std::size_t chunk = std::min(pending_.size(), kWriteChunk);
    writing_ = pending_.substr(0, chunk);
    pending_.erase(0, chunk);
    if (pending_.empty())
        pending_.shrink_to_fit();
    // Each piece must go within the stall time, or the client is taken for gone.
    stall_.expires_after(limits_.stall);
    // A weak pointer, so the timer does not keep a finished session alive. A cancelled wait
    // arrives with an error and does nothing.
    stall_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        if (auto self = weak.lock(); self && !error)
            self->Close("dropped: it has not read for " + std::to_string(self->limits_.stall.count() / 1000) + " s");
    });
    boost::asio::async_write(socket_, boost::asio::buffer(writing_),
                             [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                                 // Cleared before Write is called again, which would otherwise
                                 // take the finished piece for one still under way and send
                                 // nothing more.
                                 self->writing_.clear();
                                 self->writing_.shrink_to_fit();
                                 self->stall_.cancel();
                                 if (self->over_)
                                     return;
                                 if (error)
                                     return self->Close("left (" + error.message() + ")");
                                 self->Write();
                                 // Room again: what waited for it goes on.
                                 if (self->Queued() <= self->limits_.pauseBytes)
                                     self->Pump();
                             });
}
