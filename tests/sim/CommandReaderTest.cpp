#include "CommandReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Readable failures: the kind and the text.
void PrintTo(const ReceivedCommand& command, std::ostream* out)
{
    *out << static_cast<int>(command.kind) << " \"" << command.text << "\"" << (command.tooLong ? " too long" : "");
}

namespace {

using namespace std::chrono_literals;

struct ReadCase {
    std::vector<std::string> pieces;  // arriving one after another, close together
    std::vector<ReceivedCommand> commands;
    std::size_t skipped;
};

std::vector<ReceivedCommand> FeedAll(CommandReader& reader, const std::vector<std::string>& pieces,
                                     CommandReader::Clock::time_point start, std::chrono::milliseconds step)
{
    std::vector<ReceivedCommand> all;
    auto now = start;
    for (const std::string& piece : pieces) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(piece.data());
        for (auto& command : reader.Feed({bytes, piece.size()}, now))
            all.push_back(command);
        now += step;
    }
    return all;
}

TEST(CommandReader, SplitsTheStreamIntoCommands)
{
    using K = CommandKind;
    const std::string longJunk = "@T " + std::string(200, 'x');
    const std::string longSet = "@T 19 type=" + std::string(200, 'N') + " !";
    const ReadCase cases[] = {
        {{"#upper:80/00"}, {{K::Status, "#upper:80/00"}}, 0},
        {{"#upper:80/100"}, {{K::Status, "#upper:80/100"}}, 0},
        {{"#upper:80/200"}, {{K::Status, "#upper:80/200"}}, 0},
        {{"#upper:80/300"}, {{K::Status, "#upper:80/300"}}, 0},
        {{"#upper:80/00#upper:80/300"}, {{K::Status, "#upper:80/00"}, {K::Status, "#upper:80/300"}}, 0},
        {{"@R 19 !"}, {{K::Read, "@R 19 !"}}, 0},
        {{"@T 19 type=My Matrix !"}, {{K::Set, "@T 19 type=My Matrix !"}}, 0},
        {{"@T 06  c8 !@T 0F 01 !"}, {{K::Set, "@T 06  c8 !"}, {K::Set, "@T 0F 01 !"}}, 0},
        // Pieces of one command in separate reads.
        {{"#upp", "er:80/", "200"}, {{K::Status, "#upper:80/200"}}, 0},
        {{"@T 11", " 02", " !"}, {{K::Set, "@T 11 02 !"}}, 0},
        // Noise before, between and after commands is skipped.
        {{std::string("\xFF\x00zz", 4) + "#upper:80/00--@T 00 01 !\r\n"},
         {{K::Status, "#upper:80/00"}, {K::Set, "@T 00 01 !"}},
         8},
        // A near miss of a status request: skipped, and the reader finds the next command.
        {{"#upper:80/400#upper:80/100"}, {{K::Status, "#upper:80/100"}}, 13},
        {{"#upper:80/1@R 19 !"}, {{K::Read, "@R 19 !"}}, 11},
        {{"@X what !"}, {{K::Other, "@X what !"}}, 0},
        // A status request or a new set or read command inside an unfinished
        // "@" command starts over; the unfinished part is dropped.
        {{"@", "#upper:80/00"}, {{K::Status, "#upper:80/00"}}, 1},
        {{"@#upper:80/200@R 19 !"}, {{K::Status, "#upper:80/200"}, {K::Read, "@R 19 !"}}, 1},
        {{"@T 00", "@R 19 !"}, {{K::Read, "@R 19 !"}}, 5},
        {{"@", "@", "@T 00 01 !"}, {{K::Set, "@T 00 01 !"}}, 2},
        // Any other "#" or "@" belongs to the command, as in a name.
        {{"@T 19 type=Rack #2 @Hall !"}, {{K::Set, "@T 19 type=Rack #2 @Hall !"}}, 0},
        // A command longer than the device keeps is read to its end and reported
        // with its start; the rest counts as skipped, however it was split.
        {{longSet}, {{K::Set, longSet.substr(0, 128), true}}, longSet.size() - 128},
        {{longSet.substr(0, 100), longSet.substr(100, 100), longSet.substr(200)},
         {{K::Set, longSet.substr(0, 128), true}},
         longSet.size() - 128},
        {{longSet.substr(0, longSet.size() - 1), "!"}, {{K::Set, longSet.substr(0, 128), true}}, longSet.size() - 128},
        {{"@R " + std::string(150, '1') + " !"}, {{K::Read, "@R " + std::string(125, '1'), true}}, 27},
        // An "@" with no end in sight waits; a command after it still counts,
        // also when it comes in pieces.
        {{longJunk, " #upp", "er:80/00"}, {{K::Status, "#upper:80/00"}}, longJunk.size() + 1},
        {{longJunk + "@", "T 00 01 !"}, {{K::Set, "@T 00 01 !"}}, longJunk.size()},
        {{"", "!", " ! "}, {}, 4},
    };
    for (const ReadCase& c : cases) {
        CommandReader reader;
        const auto commands = FeedAll(reader, c.pieces, CommandReader::Clock::now(), 10ms);
        EXPECT_EQ(commands, c.commands) << c.pieces.front();
        EXPECT_EQ(reader.SkippedBytes(), c.skipped) << c.pieces.front();
    }
}

TEST(CommandReader, DropsAPartLeftIdle)
{
    using Clock = CommandReader::Clock;
    const auto start = Clock::now();
    CommandReader quick;
    EXPECT_EQ(FeedAll(quick, {"@T 00", " 01 !"}, start, 100ms).size(), 1u);

    CommandReader slow;
    EXPECT_TRUE(FeedAll(slow, {"@T 00", " 01 !", "#upper:80/00"}, start, CommandReader::kIdleDrop + 100ms)
                    == (std::vector<ReceivedCommand>{{CommandKind::Status, "#upper:80/00"}}));
    EXPECT_EQ(slow.SkippedBytes(), 10u);

    // With no more bytes coming, the part goes when its time comes, not before.
    CommandReader left;
    EXPECT_EQ(left.DropTime(), Clock::time_point::max());
    FeedAll(left, {"@T 00"}, start, 0ms);
    EXPECT_EQ(left.DropTime(), start + CommandReader::kIdleDrop);
    left.DropIdle(start + CommandReader::kIdleDrop - 1ms);
    EXPECT_EQ(left.SkippedBytes(), 0u);
    left.DropIdle(start + CommandReader::kIdleDrop);
    EXPECT_EQ(left.SkippedBytes(), 5u);
    EXPECT_EQ(left.DropTime(), Clock::time_point::max());
}

}  // namespace
