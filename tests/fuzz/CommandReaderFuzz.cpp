// Bytes on the simulator's serial line: the command reader splits them, and
// each command it yields is applied to a matrix state as the simulator does.
#include "CommandReader.h"
#include "FuzzCheck.h"
#include "MatrixState.h"
#include "Protocol.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = CommandReader::Clock;

void CheckShape(const ReceivedCommand& command)
{
    const std::string_view text = command.text;
    if (command.kind == CommandKind::Status) {
        Check(text == protocol::kStatusAll || text == protocol::kStatusNet || text == protocol::kStatusRouting
                  || text == protocol::kStatusEdid,
              "a status request is one of its four forms");
        return;
    }
    Check(text.size() <= CommandReader::kMaxCommand, "a command is no longer than the reader keeps");
    if (command.tooLong) {
        // Only its start is kept; the rest counts as skipped.
        Check(text.starts_with('@') && text.size() == CommandReader::kMaxCommand,
              "a long command keeps exactly its first bytes");
    } else {
        Check(text.starts_with('@') && text.ends_with(" !"), "a command runs from '@' to \" !\"");
        Check(text.find(" !", 1) == text.size() - 2, "a command ends at its first \" !\"");
    }
    Check((command.kind == CommandKind::Set) == text.starts_with("@T "), "set commands start with \"@T \"");
    Check((command.kind == CommandKind::Read) == text.starts_with("@R "), "read commands start with \"@R \"");
}

void CheckState(const MatrixState& state)
{
    for (std::uint8_t input : state.routing)
        Check(input < protocol::kInputCount, "every output carries an existing input");
    for (const EdidEntry& entry : state.edid)
        Check(entry.mode < protocol::kEdidModeCount, "every input has a known EDID mode");
    Check(!state.name.empty() && state.name.size() <= sim::kMaxNameBytes, "the name fits the panel's buffer");
    Check(std::none_of(state.name.begin(), state.name.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }),
          "the name holds no control byte");
}

void Apply(MatrixState& state, const ReceivedCommand& command)
{
    if (command.kind == CommandKind::Status)
        return;
    const MatrixState before = state;
    const CommandOutcome outcome = state.Apply(command.text);
    if (command.kind != CommandKind::Set)
        Check(outcome == CommandOutcome::Refused, "only set commands are applied");
    if (outcome == CommandOutcome::Refused || outcome == CommandOutcome::Standby || outcome == CommandOutcome::Restart)
        Check(state == before, "a command that is not applied changes nothing");
    CheckState(state);
}

// Feeds the pieces at their times, then waits out the idle drop so that
// nothing stays pending. Every byte is either in a command or skipped.
std::vector<ReceivedCommand> ReadAll(std::span<const std::uint8_t> input, std::size_t piece,
                                     std::chrono::milliseconds gap)
{
    CommandReader reader;
    std::vector<ReceivedCommand> commands;
    auto now = Clock::time_point{} + 1h;
    for (std::size_t at = 0; at < input.size(); at += piece) {
        for (ReceivedCommand& command : reader.Feed(input.subspan(at, std::min(piece, input.size() - at)), now))
            commands.push_back(std::move(command));
        now += gap;
    }
    Check(reader.Feed({}, now + CommandReader::kIdleDrop + 1ms).empty(), "nothing is read from silence");
    std::size_t commandBytes = 0;
    for (const ReceivedCommand& command : commands) {
        CheckShape(command);
        commandBytes += command.text.size();
    }
    Check(commandBytes + reader.SkippedBytes() == input.size(), "every byte is read or skipped");
    return commands;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> input(data, size);
    const std::vector<ReceivedCommand> whole = ReadAll(input, std::max<std::size_t>(size, 1), 0ms);

    // How the bytes are cut does not matter while they come close together.
    const std::size_t piece = 1 + size % 13;
    Check(ReadAll(input, piece, 1ms) == whole, "the same commands whatever the cut");
    // Pieces far apart may lose partial commands, but every byte is still accounted for.
    ReadAll(input, piece, CommandReader::kIdleDrop + 1ms);

    MatrixState state = MatrixState::FactoryDefaults();
    for (const ReceivedCommand& command : whole)
        Apply(state, command);
    return 0;
}
