/*
 * Builds the byte sequences the simulated device sends: status frames, the name line,
 * acknowledgements and noise. A status frame starts as fields of MatrixState, is wrapped by Frame
 * with header and checksum, and then gets a marker and line end from AppendFrameLine. The
 * functions keep no state and send nothing; each returns a fresh buffer, and the injected faults
 * they know arrive as arguments.
 */
#include "ReplyWriter.h"

namespace {

using protocol::FrameType;
using sim::Bytes;

constexpr std::string_view kLineEnd = "\r\n";

void Append(Bytes& out, std::string_view text)
{
    out.insert(out.end(), text.begin(), text.end());
}

// The frame goes in unescaped, so its bytes may equal a line end: an EDID option byte of 0x0d is
// accepted by MatrixState::Apply. A reader has to find the frame's end by its length field.
void AppendFrameLine(Bytes& out, const Bytes& frame)
{
    Append(out, protocol::kFrameMarker);
    out.insert(out.end(), frame.begin(), frame.end());
    Append(out, kLineEnd);
}

Bytes FrameOf(FrameType type, const MatrixState& state, bool badChecksum)
{
    switch (type) {
    case FrameType::Net:
        return ReplyWriter::NetFrame(state, badChecksum);
    case FrameType::Routing:
        return ReplyWriter::RoutingFrame(state, badChecksum);
    case FrameType::Edid:
        return ReplyWriter::EdidFrame(state, badChecksum);
    }
    return {};
}

}  // namespace

Bytes ReplyWriter::Frame(FrameType type, std::span<const std::uint8_t> data, bool badChecksum)
{
    // Eight EDID entries give 16 data bytes, so length is 17 and goes out high byte first as 00
    // 11. The header and the checksum are not counted.
    const std::size_t length = data.size() + 1;  // payload byte 0, then the data
    Bytes frame;
    frame.reserve(protocol::kFrameOverhead + length);
    frame.push_back(static_cast<std::uint8_t>(type));
    frame.push_back(sim::kFrameSubtype);
    frame.push_back(static_cast<std::uint8_t>(length >> 8));
    frame.push_back(static_cast<std::uint8_t>(length & 0xFF));
    frame.push_back(sim::kPayloadLead);
    frame.insert(frame.end(), data.begin(), data.end());
    // Taken over everything pushed so far, header included, so it must stay the last step.
    const std::uint8_t sum = protocol::FrameChecksum(frame.data(), frame.size());
    // Inverting all bits can never give the same value back: a sum of 0x3C is sent as 0xC3.
    frame.push_back(badChecksum ? static_cast<std::uint8_t>(~sum) : sum);
    return frame;
}

Bytes ReplyWriter::NetFrame(const MatrixState& state, bool badChecksum)
{
    const auto record = state.net.ToBytes();
    return Frame(FrameType::Net, record, badChecksum);
}

Bytes ReplyWriter::RoutingFrame(const MatrixState& state, bool badChecksum)
{
    return Frame(FrameType::Routing, state.routing, badChecksum);
}

Bytes ReplyWriter::EdidFrame(const MatrixState& state, bool badChecksum)
{
    Bytes data;
    for (const EdidEntry& entry : state.edid) {
        data.push_back(entry.mode);
        data.push_back(entry.options);
    }
    return Frame(FrameType::Edid, data, badChecksum);
}

std::vector<FrameType> ReplyWriter::FramesFor(std::string_view statusRequest)
{
    if (statusRequest == protocol::kStatusNet)
        return {FrameType::Net};
    if (statusRequest == protocol::kStatusRouting)
        return {FrameType::Routing};
    if (statusRequest == protocol::kStatusEdid)
        return {FrameType::Edid};
    if (statusRequest == protocol::kStatusAll)
        return {FrameType::Net, FrameType::Routing, FrameType::Edid};
    // An unknown request gets no frames, so StatusReply returns just the echoed request.
    return {};
}

Bytes ReplyWriter::StatusReply(std::string_view request, const MatrixState& state, bool badChecksum)
{
    Bytes out;
    Append(out, kLineEnd);
    Append(out, request);
    Append(out, kLineEnd);
    for (FrameType type : FramesFor(request))
        AppendFrameLine(out, FrameOf(type, state, badChecksum));
    return out;
}

// Unlike StatusReply, no request is echoed, as nobody asked for this frame.
Bytes ReplyWriter::StatusReport(FrameType type, const MatrixState& state, bool badChecksum)
{
    Bytes out;
    Append(out, kLineEnd);
    AppendFrameLine(out, FrameOf(type, state, badChecksum));
    return out;
}

Bytes ReplyWriter::NameReply(std::string_view request, std::string_view name, bool lineFeed)
{
    Bytes out;
    Append(out, kLineEnd);
    Append(out, request);
    Append(out, kLineEnd);
    Append(out, protocol::kNameReplyWord);
    Append(out, ": ");
    Append(out, name);
    // The name line ends in a bare line feed, without a carriage return.
    if (lineFeed)
        out.push_back('\n');
    return out;
}

Bytes ReplyWriter::Acknowledge(std::string_view command, CommandOutcome outcome)
{
    Bytes out;
    Append(out, kLineEnd);
    Append(out, command);
    Append(out, kLineEnd);
    switch (outcome) {
    case CommandOutcome::Applied:
    // A restart is acknowledged exactly like an applied command.
    case CommandOutcome::Restart:
        Append(out, "OK");
        break;
    case CommandOutcome::Refused:
        Append(out, "ERROR");
        break;
    case CommandOutcome::Standby:
        Append(out, "STANDBY");
        break;
    }
    Append(out, kLineEnd);
    return out;
}

Bytes ReplyWriter::Noise()
{
    return {0xFF, 0x00, 0xAA, '>', '>', 0x55, 0x7F, 0x1B, '?', 0x80, 'm', 'a', 's', 0xFE};
}
