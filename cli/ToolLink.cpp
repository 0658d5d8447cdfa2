#include "ToolLink.h"

#include "PosixSerialDevice.h"
#include "Protocol.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <termios.h>

namespace {

using Clock = std::chrono::steady_clock;

// Where text first occurs in bytes; bytes.size() when it does not.
std::size_t Find(const std::vector<std::uint8_t>& bytes, std::string_view text)
{
    const auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end(),
                                [](std::uint8_t byte, char c) { return byte == static_cast<std::uint8_t>(c); });
    return static_cast<std::size_t>(at - bytes.begin());
}

std::unique_ptr<PosixSerialDevice> NewDevice(PosixSerialDevice*& keep)
{
    auto device = std::make_unique<PosixSerialDevice>();
    keep = device.get();
    return device;
}

}  // namespace

ToolLink::ToolLink() : session_(NewDevice(device_))
{
    // Nothing to announce to: the tool reads the port itself.
    session_.channel.startMonitorOnOpen = false;
}

ToolLink::~ToolLink()
{
    // The channel's close purges what is still waiting to go out, as the
    // panel's disconnect should; a tool that exits right after its command
    // would lose that command, so it waits for the line to drain and closes
    // the port itself.
    const int fd = device_->Handle();
    if (fd < 0)
        return;
    while (::tcdrain(fd) != 0 && errno == EINTR) {
    }
    device_->Close();
}

bool ToolLink::Open(const std::string& port, std::uint32_t baud, std::string& reason)
{
    session_.channel.SetPortName(port);
    if (!session_.channel.OpenPort()) {
        reason = OpenFailureText(errno);
        return false;
    }
    if (!session_.channel.ConfigurePort() || !session_.channel.SetLineSettings(baud)) {
        reason = "it cannot be set up (" + std::string(std::strerror(errno)) + ")";
        session_.channel.ClosePort();
        return false;
    }
    return true;
}

std::string ToolLink::OpenFailureText(int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "there is no such port ('hdmi-matrix ports' lists them)";
    case EACCES:
    case EPERM:
        return "permission denied; add your user to the dialout group "
               "(sudo usermod -aG dialout \"$USER\") and log in again";
    case EBUSY:
    case EWOULDBLOCK:
        return "it is in use by another program";
    case ENOTTY:
        return "it is not a serial port";
    default:
        return std::strerror(error);
    }
}

bool ToolLink::Send(std::string_view command)
{
    return session_.Send(command) == command.size();
}

ToolLink::Outcome ToolLink::Ask(std::string_view request, Reply reply, std::chrono::milliseconds timeout)
{
    // Bytes from before the request (a front-panel report, an earlier
    // acknowledgement) are not its reply.
    DiscardQueued();
    session_.flags.LowerAll();
    if (!Send(request))
        return PortGone() ? Outcome::PortGone : Outcome::WriteFailed;
    const auto deadline = Clock::now() + timeout;
    // The parser takes each chunk alone, so what has arrived so far is parsed
    // again as one chunk with every read: a reply split over reads still decodes.
    std::vector<std::uint8_t> received;
    while (!Decoded(reply)) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return Outcome::Silent;
        const auto ready = device_->WaitReadable(static_cast<int>(left));
        if (ready == SerialDevice::WaitResult::HungUp)
            return Outcome::PortGone;
        if (ready == SerialDevice::WaitResult::Failed)
            return Outcome::Silent;
        if (ready == SerialDevice::WaitResult::Events)
            ReadInto(received);
    }
    return Outcome::Decoded;
}

bool ToolLink::PortGone()
{
    return device_->WaitReadable(0) == SerialDevice::WaitResult::HungUp;
}

void ToolLink::ReadInto(std::vector<std::uint8_t>& received)
{
    std::array<std::uint8_t, protocol::kReceiveCapacity> buffer;
    const std::size_t count = session_.channel.ReadAvailable(buffer.data(), buffer.size());
    if (count == 0)
        return;
    // A talkative device could outgrow one chunk; what decoded so far keeps its flags.
    if (received.size() + count > protocol::kReceiveCapacity)
        received.clear();
    received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
    // The name's text ends at the first zero byte; noise that trailed the
    // previous reply into this wait may hold one. So the parse starts where
    // the reply does, at its first frame marker or name word; frames are found
    // wherever they stand, and what follows a reply ends nothing in it.
    const std::size_t start =
        std::min(Find(received, protocol::kFrameMarker), Find(received, protocol::kNameReplyWord));
    if (start < received.size())
        session_.parser.Parse(std::span(received).subspan(start));
}

void ToolLink::DiscardQueued()
{
    std::array<std::uint8_t, protocol::kReceiveCapacity> buffer;
    session_.channel.ReadAvailable(buffer.data(), buffer.size());
}

bool ToolLink::Decoded(Reply reply) const
{
    const ConnectionFlags& flags = session_.flags;
    switch (reply) {
    case Reply::Everything:
        return flags.routingReplied.IsRaised() && flags.edidReplied.IsRaised() && flags.netReplied.IsRaised();
    case Reply::Routing:
        return flags.routingReplied.IsRaised();
    case Reply::Edid:
        return flags.edidReplied.IsRaised();
    case Reply::Net:
        return flags.netReplied.IsRaised();
    case Reply::Name:
        return flags.nameReplied.IsRaised();
    }
    return false;
}
