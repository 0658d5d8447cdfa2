#pragma once
// The connection to the matrix for programs without a window (the command-line
// tool, a long-running hub): the byte line, the reply parser fed as bytes
// arrive, the device's snapshot and its answer words, one send path that
// waits the device's gap. The caller waits on the line itself, one thing at a
// time:
//   - a kind of data, or the whole state, refreshed by a request;
//   - the whole state polled in, as the panel does when it connects;
//   - the next report the device sends on its own.
// What arrives is fed to the parser as it comes, so a reply split over reads,
// or noise before or after it, costs nothing, and a reply counts once. Every
// wait ends early on its stop token.
//
// The transport is anything behind SerialDevice, chosen by the port's name:
// a serial port, or a serial device server in raw TCP mode (tcp://HOST:PORT).

#include "AnswerWords.h"
#include "ByteLine.h"
#include "DataKinds.h"
#include "DeviceSnapshot.h"
#include "ReceiveStreamParser.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

class DeviceLink {
public:
    enum class Outcome { Decoded, Silent, WriteFailed, PortGone, Stopped };
    // Why a port could not be used; error is the errno of the failed step.
    struct OpenFailure {
        bool opened = false;  // the port opened, but could not be set up
        int error = 0;
    };
    using TransportFactory = std::function<std::unique_ptr<SerialDevice>(const std::string& port)>;

    // Ports are the system's serial ports (and the simulator's virtual ones),
    // and tcp://HOST:PORT.
    DeviceLink();
    explicit DeviceLink(TransportFactory transportFor);
    // Closes the port once what was written has left it.
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // Opens the port by name, as the panel's port list gives it (a bare name
    // is /dev/NAME or the published virtual port), and sets the line up. A
    // stop ends a connect that is still waiting (a TCP peer that does not answer).
    bool Open(const std::string& port, std::uint32_t baud, OpenFailure& failure, std::stop_token stop = {});
    bool IsOpen() const;
    // How the device's gap is kept; set before Open. The tool pauses in full
    // before every write, as the panel does. A program that alone writes to
    // the line (the hub) counts the gap from the end of the previous write on
    // the line instead, and waits it on the line, so what the device sends
    // meanwhile is taken in as it comes: a command whose predecessor is long
    // gone goes out at once.
    enum class Pacing { BeforeEachWrite, FromPreviousWrite };
    void SetPacing(Pacing pacing) { pacing_ = pacing; }
    // The device's gap, then the whole command at once: the one send path.
    // True when all of it went out.
    bool Send(std::string_view command, std::stop_token stop = {});
    // Paced from the previous write: reads and parses what comes until the
    // device can take the next command. False when the line went away or stop
    // was requested. Paced before each write, returns at once.
    bool AwaitGap(std::stop_token stop = {});
    // When the device can take the next command, paced from the previous
    // write: the gap after the previous write has left the port at the line's
    // speed, or after the open, since another program may have written just before.
    std::chrono::steady_clock::time_point NextWriteAt() const;
    // True once the line has gone away (a USB adapter pulled): nothing will
    // come from it or go out on it any more.
    bool PortGone();

    // Sends the request and reads until every kind in kinds has been decoded
    // since it went out, or the time-out (counted from the write) has passed.
    // Bytes that came before the request are not its reply.
    Outcome Ask(std::string_view request, std::span<const DataKind> kinds, std::chrono::milliseconds timeout,
                std::stop_token stop = {});
    // The kind's own request, waiting for that kind.
    Outcome Refresh(DataKind kind, std::chrono::milliseconds timeout, std::stop_token stop = {});
    // One status request for everything, waiting for the whole state.
    Outcome RefreshWholeState(std::chrono::milliseconds timeout, std::stop_token stop = {});
    // As the panel does on connecting: the status request for everything,
    // again after each pause, until the whole state is in or the time is up.
    Outcome PollWholeState(std::chrono::milliseconds timeout, std::stop_token stop = {});
    // Waits for the device to report something (a front-panel change, or any
    // reply); kinds gets what was decoded since the last call, each once.
    Outcome NextReport(std::vector<DataKind>& kinds, std::chrono::milliseconds timeout, std::stop_token stop = {});

    // A request begins, once the device can take it (AwaitGap): what came
    // before it is taken in and forgotten, and so are the device's answer
    // words and what was decoded. Returns the gravest answer word of what was
    // sent before, with what came up to now: the previous request's, when
    // requests go out back to back. Nothing when the line went away or stop
    // was requested during the gap.
    std::optional<AnswerWords::Word> BeginRequest(std::stop_token stop = {});
    // Waits for the device's answer word to what was sent since BeginRequest
    // (with anyReply, a decoded reply counts as well, for a free command that
    // asks for data).
    Outcome AwaitAnswer(std::chrono::milliseconds timeout, bool anyReply, std::stop_token stop = {});
    // The gravest answer word since BeginRequest.
    AnswerWords::Word Answer() const { return answers_.Gravest(); }

    const DeviceSnapshot& Snapshot() const { return snapshot_; }

    // Why a port could not be opened or set up, in words for people.
    static std::string OpenFailureText(const OpenFailure& failure);

    // Every byte read from the line, as read, before it is parsed or dropped
    // (a hub passes the device's output on to a client that shares the line).
    // Called on the thread that waits; set before Open.
    using ReceiveTap = std::function<void(std::span<const std::uint8_t> bytes)>;
    void SetReceiveTap(ReceiveTap tap) { tap_ = std::move(tap); }

    // The pause after each status request of PollWholeState.
    static constexpr std::chrono::milliseconds kPollPause{1000};

private:
    using Clock = std::chrono::steady_clock;

    // Reads and parses until done() holds, the deadline passes or stop.
    Outcome WaitUntil(const std::function<bool()>& done, Clock::time_point deadline, std::stop_token stop);
    Outcome SendFailure(std::stop_token stop);
    // Reads what is queued: to the tap, the answer words and the parser.
    void Gather();
    // Reads what is queued and forgets what it decoded and any reply begun:
    // a request's reply comes after it.
    void DiscardQueued();
    // Forgets what was decoded so far: a request waits for what comes after
    // it, and the next report is of what comes after it too.
    void BeginWaiting()
    {
        sinceRequest_.Clear();
        unreported_.Clear();
    }

    TransportFactory transportFor_;
    std::unique_ptr<ByteLine> line_;
    DeviceSnapshot snapshot_;
    ReceiveStreamParser parser_{snapshot_};
    DataKindSet sinceRequest_;  // decoded since the request went out
    DataKindSet unreported_;    // decoded and not yet told by NextReport
    AnswerWords answers_;
    ReceiveTap tap_;
    Pacing pacing_ = Pacing::BeforeEachWrite;
};
