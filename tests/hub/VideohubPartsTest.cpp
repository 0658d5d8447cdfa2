// The Videohub front end's parts on their own: the block parser's cuts and
// bounds, the options, the allow list, and the output locks of the core.
#include "AddressAllowList.h"
#include "HubOptions.h"
#include "CommandSet.h"
#include "OutputLocks.h"
#include "VideohubBlockParser.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

// Feeds the bytes to a new parser at once, with room for 1000 blocks, so that the room never cuts
// the input short and every byte must be taken. Bytes of a block that has not ended count as taken
// but give no block.
std::vector<VideohubBlock> Cut(const std::string& bytes)
{
    VideohubBlockParser parser;
    std::deque<VideohubBlock> out;
    EXPECT_EQ(parser.Feed(bytes, out, 1000), bytes.size());
    return {out.begin(), out.end()};
}

}  // namespace

TEST(VideohubBlockParser, CutsBlocksAsTheProtocolWritesThem)
{
    // One character over the limit, the shortest line that must be refused.
    const std::string longLine(VideohubBlockParser::kLineLimit + 1, 'x');
    std::string manyLines = "INPUT LABELS:\n";
    // Runs up to and including the limit, so the body has one line more than is allowed.
    for (std::size_t i = 0; i <= VideohubBlockParser::kBodyLineLimit; ++i)
        manyLines += "0 x\n";
    // Each expected block is its header, its body lines and a flag for a block that is malformed.
    // A flagged block keeps no lines, even those that were fine, such as "1 y" after the long
    // line, and has an empty header when the header itself was too long. The block after it is cut
    // as usual. The control byte row gives its length, 21, because the zero byte would otherwise
    // end the text early.
    const struct {
        const char* what;
        std::string bytes;
        std::vector<VideohubBlock> blocks;
    } kCases[] = {
        {"a block", "VIDEO OUTPUT ROUTING:\n0 3\n2 5\n\n", {{"VIDEO OUTPUT ROUTING", {"0 3", "2 5"}, false}}},
        {"CR LF line ends", "PING:\r\n\r\n", {{"PING", {}, false}}},
        {"empty lines between blocks", "\n\nPING:\n\n\n\nPING:\n\n", {{"PING", {}, false}, {"PING", {}, false}}},
        {"a block not yet ended", "PING:\n", {}},
        {"a header without its colon", "ACK\n\n", {{"ACK", {}, true}}},
        {"a line too long", "INPUT LABELS:\n0 " + longLine + "\n1 y\n\n", {{"INPUT LABELS", {}, true}}},
        {"a header too long", longLine + ":\n\nPING:\n\n", {{"", {}, true}, {"PING", {}, false}}},
        {"too many lines", manyLines + "\n", {{"INPUT LABELS", {}, true}}},
        {"a control byte", std::string("INPUT LABELS:\n0 a\0b\n\n", 21), {{"INPUT LABELS", {}, true}}},
        {"not UTF-8", "INPUT LABELS:\n0 \xff\n\n", {{"INPUT LABELS", {}, true}}},
        {"UTF-8 and a tab", "INPUT LABELS:\n0 Caméra\t2\n\n", {{"INPUT LABELS", {"0 Caméra\t2"}, false}}},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(Cut(c.bytes), c.blocks) << c.what;
}

// What does not fit stays with the caller: Feed tells how many bytes it took, and the rest is to
// be given again once there is room.
TEST(VideohubBlockParser, TakesNoMoreBlocksThanThereIsRoomFor)
{
    VideohubBlockParser parser;
    std::deque<VideohubBlock> out;
    const std::string bytes = "PING:\n\nPING:\n\nPING:\n\n";
    const std::size_t taken = parser.Feed(bytes, out, 2);
    EXPECT_EQ(out.size(), 2u);
    // Each "PING:" with its two line ends is 7 bytes, so two blocks are 14 and the third is left
    // untouched.
    EXPECT_EQ(taken, 14u);
    out.clear();
    EXPECT_EQ(parser.Feed(std::string_view(bytes).substr(taken), out, 2), 7u);
    EXPECT_EQ(out.size(), 1u);
}

TEST(HubOptions, VideohubListensOnLoopbackUnlessAllowedBeyond)
{
    // A port alone keeps the loopback address, and an IPv6 address loses its brackets. An address
    // beyond loopback needs an allow list, and that list must be whole: a trailing comma or a host
    // name refuses the options. The list without --videohub is refused as well, and so is 99999,
    // which is above the highest port, 65535.
    const struct {
        std::vector<std::string> args;
        bool ok;
        std::string address;
        std::uint16_t port;
    } kCases[] = {
        {{"--videohub"}, true, "127.0.0.1", 9990},
        {{"--videohub", "9991"}, true, "127.0.0.1", 9991},
        {{"--videohub", "[::1]:9992"}, true, "::1", 9992},
        {{"--videohub", "0.0.0.0:9990"}, false, "", 0},
        {{"--videohub", "0.0.0.0:9990", "--videohub-allow", "192.168.1.0/24,10.0.0.7"}, true, "0.0.0.0", 9990},
        {{"--videohub", "0.0.0.0:9990", "--videohub-allow", "192.168.1.0/24,"}, false, "", 0},
        {{"--videohub", "0.0.0.0:9990", "--videohub-allow", "host.lan"}, false, "", 0},
        {{"--videohub-allow", "10.0.0.0/8"}, false, "", 0},
        {{"--videohub", "99999"}, false, "", 0},
        {{"--videohub", "name:9990"}, false, "", 0},
    };
    for (const auto& c : kCases) {
        std::vector<std::string> args = {"--port", "ttyUSB0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ParsedHubOptions parsed = HubOptionsParser::Parse(args, std::nullopt);
        // Ends the test on a mismatch, since the checks below read the options and a refused row
        // has none.
        ASSERT_EQ(parsed.options.has_value(), c.ok) << c.args.back() << ": " << parsed.error;
        if (c.ok) {
            EXPECT_TRUE(parsed.options->videohub);
            EXPECT_EQ(parsed.options->videohubAddress, c.address);
            EXPECT_EQ(parsed.options->videohubPort, c.port);
        }
    }
    EXPECT_FALSE(HubOptionsParser::Parse({"--port", "ttyUSB0"}, std::nullopt).options->videohub);
}

TEST(AddressAllowList, AllowsLoopbackAndTheRangesNamed)
{
    std::string error;
    const auto list = AddressAllowList::Parse("192.168.1.0/24,10.0.0.7,fd00:1::/32", error);
    ASSERT_TRUE(list) << error;
    const std::pair<const char*, bool> kCases[] = {
        {"127.0.0.1", true},      {"127.8.9.10", true},     {"::1", true},          {"192.168.1.1", true},
        {"192.168.1.255", true},  {"192.168.2.1", false},   {"10.0.0.7", true},     {"10.0.0.8", false},
        {"::ffff:10.0.0.7", true}, {"::ffff:10.0.0.9", false}, {"fd00:1:2::3", true}, {"fd00:2::1", false},
    };
    for (const auto& [address, allowed] : kCases)
        EXPECT_EQ(list->Allows(boost::asio::ip::make_address(address)), allowed) << address;
    // An IPv4 prefix has at most 32 bits; the next line has empty entries after its commas.
    EXPECT_FALSE(AddressAllowList::Parse("10.0.0.0/40", error));
    EXPECT_FALSE(AddressAllowList::Parse("10.0.0.0/8,,", error));
}

// Outputs count from 1 in Lock, Unlock and Force, while Refusal takes a mask in which output n is
// bit n - 1. An empty result means the request may go ahead; otherwise it is the text that names
// the holder.
TEST(OutputLocks, OnlyTheOwnerRoutesAndLiftsALockAndForceLiftsAny)
{
    OutputLocks locks;
    int changes = 0;
    locks.OnChange([&] { ++changes; });
    const LockOwner desk = LockOwner::Address("10.0.0.5");
    const LockOwner alice = LockOwner::Named("alice");
    EXPECT_EQ(locks.Lock(3, desk), std::nullopt);
    EXPECT_EQ(locks.Lock(3, desk), std::nullopt);  // one's own again: nothing changes
    EXPECT_EQ(locks.Lock(3, alice), "output 3 is locked by 10.0.0.5 (Videohub)");
    EXPECT_EQ(locks.Unlock(3, alice), "output 3 is locked by 10.0.0.5 (Videohub)");
    EXPECT_EQ(locks.Lock(9, alice), "output must be a whole number from 1 to 8");
    // A request that routes output 3 (bit 2), or all of them; the owner passes.
    EXPECT_EQ(locks.Refusal(0b100, nullptr), "output 3 is locked by 10.0.0.5 (Videohub)");
    EXPECT_EQ(locks.Refusal(0xFF, &alice), "output 3 is locked by 10.0.0.5 (Videohub)");
    EXPECT_EQ(locks.Refusal(0xFF, &desk), std::nullopt);
    // Bits 0 and 1 are outputs 1 and 2, so the lock on output 3 does not matter, even to a caller
    // with no name.
    EXPECT_EQ(locks.Refusal(0b011, nullptr), std::nullopt);
    EXPECT_EQ(OutputLocks::Json(locks.Locks()).dump(), R"([{"output":3,"owner":"10.0.0.5","kind":"address"}])");
    locks.Force(3);
    EXPECT_EQ(locks.Refusal(0xFF, nullptr), std::nullopt);
    // The first Lock and the Force; the repeated Lock and the refused calls changed nothing and
    // are not reported.
    EXPECT_EQ(changes, 2);
}

// The mask has the form Refusal takes: output 1 is 0b1, output 8 is 0x80 and a command for all
// outputs is 0xFF. A command that routes nothing, or an empty one, gives 0, which no lock can
// refuse.
TEST(OutputLocks, ReadsWhichOutputsADeviceCommandRoutes)
{
    const std::pair<std::string, std::uint8_t> kCases[] = {
        {CommandSet::RouteOutput(1, 5), 0b1},
        {CommandSet::RouteOutput(8, 1), 0x80},
        {CommandSet::RouteAll(3), 0xFF},
        {CommandSet::PowerOff(), 0},
        {CommandSet::StatusAll(), 0},
        {"", 0},
    };
    for (const auto& [command, outputs] : kCases)
        EXPECT_EQ(OutputLocks::RoutedOutputs(command), outputs) << command;
}
