/*
 * Feeds hand-built byte chunks to ReceiveStreamParser and checks which values land in a
 * DeviceSnapshot and which ConnectionFlags rise. In the ParserTest fixture, Parse hands a chunk to
 * the parser and passes the returned kinds to PanelKinds::Announce; Now then copies the snapshot
 * and flags for comparison. The snapshot and flags last for one test, so a second Parse sees what
 * the first one left. Parse takes each chunk by itself, while the ParserFeedTest cases use Feed,
 * which carries an unfinished reply over to the next call. The remaining tests check the snapshot
 * and flags without a parser.
 */
#include "DeviceSnapshot.h"
#include "FrameBytes.h"
#include "PanelKinds.h"
#include "ReceiveStreamParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

// Payload puts one lead byte before the data, so this is 9 bytes long and the routing data starts
// at index 1.
const Bytes kRouting = Payload({0, 1, 2, 3, 4, 5, 6, 7});
// Eight pairs of mode and options. No mode here is 12, the value of a fresh snapshot, so a decoded
// entry can be told from an untouched one.
const Bytes kEdid = Payload({0, 0x80, 1, 0x41, 2, 0x02, 3, 0x04, 4, 0, 5, 0, 6, 0, 11, 0});
// In order: dhcp, ip, mask, gw, dns and mac, which makes 1 + 4 * 4 + 6 = 23 data bytes.
const Bytes kNet = Payload({1, 192, 168, 0, 10, 255, 255, 255, 0, 192, 168, 0, 1, 8, 8, 8, 8,
                            0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});

// A copy of the snapshot with each ready and replied pair folded into one bool, so a test can
// compare values after further parsing.
struct Observed {
    RoutingTable routing;
    EdidTable edid;
    NetInfoRecord net;
    std::string name;
    bool routingFlags, edidFlags, netFlags, nameFlags;
};

class ParserTest : public ::testing::Test {
protected:
    // The chunk is copied into a buffer of exactly its size, so the address
    // sanitizer catches any read past it.
    void Parse(const Bytes& chunk)
    {
        auto exact = std::make_unique<std::uint8_t[]>(chunk.size());
        std::copy(chunk.begin(), chunk.end(), exact.get());
        // As the panel's session does: what the parser decoded is announced on the flags.
        PanelKinds::Announce(flags, parser.Parse({exact.get(), chunk.size()}).kinds);
    }

    // Reads without lowering anything, so a test may call it repeatedly between chunks.
    Observed Now() const
    {
        // A pair that disagrees is recorded as a failure, but the test goes on with the ready
        // flag's value.
        const auto both = [](const ConnectionFlags::Flag& a, const ConnectionFlags::Flag& b) {
            EXPECT_EQ(a.IsRaised(), b.IsRaised()) << "ready and replied flags differ";
            return a.IsRaised();
        };
        return {snapshot.routing,
                snapshot.edid,
                snapshot.net,
                std::string(snapshot.name.View()),
                both(flags.routingReady, flags.routingReplied),
                both(flags.edidReady, flags.edidReplied),
                both(flags.netReady, flags.netReplied),
                both(flags.nameReady, flags.nameReplied)};
    }

    // Compares with a fresh snapshot, so it suits tests that have stored nothing beforehand. Mode
    // 12 is the starting value that StartsWithEdidModesUnknown pins.
    void ExpectUnchanged()
    {
        const Observed now = Now();
        EXPECT_EQ(now.routing, RoutingTable{});
        for (const EdidEntry& entry : now.edid) {
            EXPECT_EQ(entry.mode, 12);
            EXPECT_EQ(entry.options, 0);
        }
        EXPECT_EQ(now.net, NetInfoRecord{});
        EXPECT_EQ(now.name, "");
        EXPECT_FALSE(now.routingFlags || now.edidFlags || now.netFlags || now.nameFlags);
    }

    // Must stay declared before the parser: members are built in declaration order, and the parser
    // is constructed from this object.
    DeviceSnapshot snapshot;
    ConnectionFlags flags;
    ReceiveStreamParser parser{snapshot};
};

// ---- Chunks that must change nothing --------------------------------------

struct IgnoredCase {
    // Printed on failure and, with other characters turned into underscores, used as the test's
    // name, so it must stay unique after that change.
    const char* what;
    Bytes chunk;
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would print the case's
// raw contents.
void PrintTo(const IgnoredCase& c, std::ostream* os)
{
    *os << c.what;
}

class IgnoredChunks : public ParserTest, public ::testing::WithParamInterface<IgnoredCase> {};

TEST_P(IgnoredChunks, ChangeNothing)
{
    Parse(GetParam().chunk);
    ExpectUnchanged();
}

// Takes the frame by value and flips its lowest bit at `at`, which must lie inside the frame. The
// stored checksum is left as it was.
Bytes WithByteChanged(Bytes frame, std::size_t at)
{
    frame[at] ^= 0x01;
    return frame;
}

// `drop` must not exceed the size, or the unsigned subtraction wraps round to a huge length.
Bytes Truncated(Bytes bytes, std::size_t drop)
{
    bytes.resize(bytes.size() - drop);
    return bytes;
}

// Both sizes used below leave 7 over when divided by 8 (16383 = 2047 * 8 + 7), so the chunk ends
// in "master>", one byte short of a marker.
Bytes RepeatedMarkers(std::size_t size)
{
    Bytes chunk;
    while (chunk.size() < size)
        chunk.push_back(static_cast<std::uint8_t>("master>>"[chunk.size() % 8]));
    return chunk;
}

// Offsets count from the chunk's start: 8 marker bytes, then 4 header bytes, the lead byte and the
// data. So 8 + 6 is the second routing byte, turned from 1 to 0, and 8 + 13 is the checksum after
// the 9 payload bytes. The cases cut inside a header or claiming length 0xFFFF check that the
// parser compares lengths with what is left before it reads; the exact-size buffer exposes an
// overrun.
INSTANTIATE_TEST_SUITE_P(
    Parser, IgnoredChunks,
    ::testing::Values(
        IgnoredCase{"empty", {}},
        IgnoredCase{"one byte", Text(">")},
        IgnoredCase{"six bytes of marker text", Text("master")},
        IgnoredCase{"six bytes with a name reply word", Text("#Type:")},
        IgnoredCase{"data changed, old checksum", WithByteChanged(Join({Marker(), Frame(2, kRouting)}), 8 + 6)},
        IgnoredCase{"checksum changed", WithByteChanged(Join({Marker(), Frame(2, kRouting)}), 8 + 13)},
        IgnoredCase{"unknown frame type 4", Join({Marker(), Frame(4, kRouting)})},
        IgnoredCase{"frame type 0", Join({Marker(), Frame(0, kRouting)})},
        IgnoredCase{"frame one byte short", Truncated(Join({Marker(), Frame(2, kRouting)}), 1)},
        IgnoredCase{"header cut after the length's first byte", Join({Marker(), Bytes{2, 0, 0}})},
        IgnoredCase{"marker in the last two bytes", Join({Text("noise "), Marker()})},
        IgnoredCase{"marker in the last byte", Join({Text("noise master>"), Bytes{'>'}})},
        IgnoredCase{"length 0xFFFF in a short chunk", Join({Marker(), Bytes{2, 0, 0xFF, 0xFF, 1, 2, 3}})},
        IgnoredCase{"marker without a frame", Text("master>>")},
        IgnoredCase{"one '>' short of a marker", Join({Text("master>"), Frame(2, kRouting)})},
        IgnoredCase{"net frame with 22 data bytes", Join({Marker(), Frame(1, Truncated(kNet, 1))})},
        IgnoredCase{"name reply without a colon", Text("#Type ABC\n")},
        IgnoredCase{"name reply without a line feed", Text("xx #Type: ABC")},
        IgnoredCase{"line feed only after a zero byte", Join({Text("#Type: ABC"), Bytes{0}, Text("\n")})},
        IgnoredCase{"16383 bytes of markers", RepeatedMarkers(16383)},
        IgnoredCase{"65535 bytes of markers", RepeatedMarkers(65535)}),
    [](const auto& info) {
        // GoogleTest allows letters, digits and underscores in these names, so "one byte" becomes
        // "one_byte". The cast keeps a negative char out of isalnum, where it would be undefined.
        std::string name;
        for (const char c : std::string(info.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// ---- Frames -----------------------------------------------------------------

TEST_F(ParserTest, RoutingFrameAtStartFillsTheTable)
{
    Parse(Join({Marker(), Frame(2, kRouting)}));
    const Observed now = Now();
    EXPECT_EQ(now.routing, (RoutingTable{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(now.routingFlags);
    // Announcing one kind must leave the flags of the other kinds low.
    EXPECT_FALSE(now.edidFlags || now.netFlags || now.nameFlags);
}

TEST_F(ParserTest, SecondTypeByteAndPayloadLeadAreNotExamined)
{
    // 0xEE replaces the lead byte and 0x99 the second type byte; the frame must decode just the
    // same.
    Parse(Join({Text("status: "), Marker(), Frame(2, Payload({7, 6, 5, 4, 3, 2, 1, 0}, 0xEE), 0x99)}));
    EXPECT_EQ(Now().routing, (RoutingTable{7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_TRUE(Now().routingFlags);
}

TEST_F(ParserTest, RoutingBytesAreStoredWithTheirUpperBits)
{
    // Readers mask with 0x3F; the table keeps the byte as received.
    Parse(Join({Marker(), Frame(2, Payload({0xC0, 0x41, 2, 3, 4, 5, 6, 0xFF}))}));
    // 0xC0 has its two upper bits set and masks to 0, while 0x41 masks to 1. Masking before
    // storing would lose those bits.
    EXPECT_EQ(Now().routing[0], 0xC0);
    EXPECT_EQ(Now().routing[0] & 0x3F, 0);
    EXPECT_EQ(Now().routing[1] & 0x3F, 1);
}

TEST_F(ParserTest, EdidThenNetInOneChunkAreBothDecoded)
{
    // Text before, between and after the frames must not stop the scan, and the second frame must
    // be found after the first has been decoded.
    Parse(Join({Text("x master>>"), Frame(3, kEdid), Text("\r\nmaster>>"), Frame(1, kNet), Text("\r\n")}));
    const Observed now = Now();
    EXPECT_EQ(now.edid[0].mode, 0);
    EXPECT_EQ(now.edid[0].options, 0x80);
    EXPECT_EQ(now.edid[1].options, 0x41);
    EXPECT_EQ(now.edid[7].mode, 11);
    EXPECT_EQ(now.net.dhcp, 1);
    EXPECT_EQ(now.net.ip, (std::array<std::uint8_t, 4>{192, 168, 0, 10}));
    EXPECT_EQ(now.net.mask, (std::array<std::uint8_t, 4>{255, 255, 255, 0}));
    EXPECT_EQ(now.net.gw, (std::array<std::uint8_t, 4>{192, 168, 0, 1}));
    EXPECT_EQ(now.net.dns, (std::array<std::uint8_t, 4>{8, 8, 8, 8}));
    EXPECT_EQ(now.net.mac, (std::array<std::uint8_t, 6>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
    EXPECT_TRUE(now.edidFlags && now.netFlags);
    EXPECT_FALSE(now.routingFlags);
}

TEST_F(ParserTest, FrameEndingAtTheLastByteIsDecoded)
{
    // The frame's end equals the chunk's end, so a bounds check off by one would lose it. The case
    // "frame one byte short" tests the other side of this limit.
    const Bytes chunk = Join({Text("abc"), Marker(), Frame(2, kRouting)});
    Parse(chunk);
    EXPECT_TRUE(Now().routingFlags);
}

TEST_F(ParserTest, FrameSplitOverTwoChunksIsLost)
{
    const Bytes whole = Join({Marker(), Frame(2, kRouting)});
    // The cut at 12 falls after the 8 marker bytes and 4 header bytes, so the second chunk starts
    // at the payload with no marker to find. Parse does not join chunks; Feed does, as the
    // ParserFeedTest cases show.
    Parse(Bytes(whole.begin(), whole.begin() + 12));
    Parse(Bytes(whole.begin() + 12, whole.end()));
    ExpectUnchanged();
}

TEST_F(ParserTest, ScanResumesInsideAFrame)
{
    // A frame whose payload happens to hold a whole marked frame: both count.
    const Bytes inner = Join({Marker(), Frame(3, kEdid)});
    // The table takes the eight nines, and the marked EDID frame follows as surplus payload. If
    // the scan jumped over the whole outer frame, edid[7].mode would stay 12 instead of becoming
    // 11.
    Bytes outerPayload = Payload({9, 9, 9, 9, 9, 9, 9, 9});
    outerPayload.insert(outerPayload.end(), inner.begin(), inner.end());
    Parse(Join({Marker(), Frame(2, outerPayload)}));
    EXPECT_EQ(Now().routing, (RoutingTable{9, 9, 9, 9, 9, 9, 9, 9}));
    EXPECT_EQ(Now().edid[7].mode, 11);
}

struct SizeCase {
    // Used unchanged as the test's name, so it may hold letters, digits and underscores and no
    // blanks.
    const char* what;
    Bytes payload;
    // The whole table expected afterwards, with 0xAA wherever the payload brought no byte.
    RoutingTable routing;
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.what;
}

class RoutingPayloadSizes : public ParserTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(RoutingPayloadSizes, StoreWhatFitsAndRaiseTheFlags)
{
    // 0 is a valid routing byte as well as the starting value, so a filler shows which entries
    // were left alone.
    snapshot.routing.fill(0xAA);
    Parse(Join({Marker(), Frame(2, GetParam().payload)}));
    EXPECT_EQ(Now().routing, GetParam().routing);
    EXPECT_TRUE(Now().routingFlags);
}

// The number after L is the payload length with its lead byte: L3 carries two routing bytes, and
// L12 carries eleven, of which the last three nines are dropped. L0 has not even a lead byte and
// still raises the flags, so a raised flag does not promise that the table changed.
INSTANTIATE_TEST_SUITE_P(
    Parser, RoutingPayloadSizes,
    ::testing::Values(
        SizeCase{"L0", {}, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        SizeCase{"L1", Payload({}), {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        SizeCase{"L3", Payload({1, 2}), {1, 2, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        SizeCase{"L12", Payload({1, 2, 3, 4, 5, 6, 7, 0, 9, 9, 9}), {1, 2, 3, 4, 5, 6, 7, 0}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ParserTest, ShortEdidFrameKeepsTheBytesItDoesNotCarry)
{
    // Neither value is a default, so the test can tell a stored byte from a kept one: the mode 5
    // gives way to 7, while 0x33 must survive.
    snapshot.edid[1] = {5, 0x33};
    Parse(Join({Marker(), Frame(3, Payload({2, 0x80, 7}))}));  // entry 0 whole, entry 1 mode only
    EXPECT_EQ(Now().edid[0].mode, 2);
    EXPECT_EQ(Now().edid[0].options, 0x80);
    EXPECT_EQ(Now().edid[1].mode, 7);
    EXPECT_EQ(Now().edid[1].options, 0x33);
    // Entry 2 lies wholly past the frame's three data bytes and keeps its starting mode.
    EXPECT_EQ(Now().edid[2].mode, 12);
    EXPECT_TRUE(Now().edidFlags);
}

// The 40 extra bytes of 0x77 must not spill past the last table byte, which is edid[7].options or
// net.mac[5]. For net frames length matters one way: longer is cut, but one data byte too few
// refuses the frame, as an ignored case above shows.
TEST_F(ParserTest, LongEdidAndNetFramesStoreOnlyTheirTables)
{
    Bytes longEdid = kEdid;
    longEdid.insert(longEdid.end(), 40, 0x77);
    Bytes longNet = kNet;
    longNet.insert(longNet.end(), 40, 0x77);
    Parse(Join({Marker(), Frame(3, longEdid), Marker(), Frame(1, longNet)}));
    EXPECT_EQ(Now().edid[7].mode, 11);
    EXPECT_EQ(Now().edid[7].options, 0);
    EXPECT_EQ(Now().net.mac[5], 0x5E);
    EXPECT_TRUE(Now().edidFlags && Now().netFlags);
}

// ---- Name replies -------------------------------------------------------------

struct NameCase {
    const char* what;
    Bytes chunk;
    // The exact bytes expected, including a carriage return where the device sent one.
    std::string name;
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.what;
}

class NameReplies : public ParserTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameReplies, CutTheName)
{
    Parse(GetParam().chunk);
    EXPECT_EQ(Now().name, GetParam().name);
    // An empty name counts as a reply too, so the flags rise even where the expected name is "".
    EXPECT_TRUE(Now().nameFlags);
}

// The name starts two bytes after the first colon that follows "#Type" and runs to the next line
// feed, at most 63 bytes. The byte after the colon is dropped unread, so "#Type:ABC" gives "BC".
// The search for the line feed starts right after the colon: "#Type:\nXYZ\n" gives an empty name,
// not "YZ" or "XYZ". A colon before the word, as in "a:b #Type", does not count.
INSTANTIATE_TEST_SUITE_P(
    Parser, NameReplies,
    ::testing::Values(
        NameCase{"blank_after_colon", Text("#Type: ABC\n"), "ABC"},
        NameCase{"carriage_return_is_kept", Text("#Type: ABC\r\n"), "ABC\r"},
        NameCase{"byte_after_colon_skipped", Text("#Type:ABC\n"), "BC"},
        NameCase{"line_feed_right_after_colon", Text("#Type:\nXYZ\n"), ""},
        NameCase{"line_feed_two_after_colon", Text("#Type: \n"), ""},
        NameCase{"in_device_text", Text("\r\n@R 19 !\r\nDevice #Type: Matrix-A\r\nOK\r\n"), "Matrix-A\r"},
        NameCase{"first_colon_after_the_word", Text("a:b #Type = x: NAME\n"), "NAME"},
        NameCase{"gbk_bytes_kept_raw", Join({Text("#Type: "), Bytes{0xBE, 0xD8, 0xD5, 0xF3}, Text("\n")}),
                 "\xBE\xD8\xD5\xF3"},
        NameCase{"cut_at_63_bytes", Text("#Type: " + std::string(80, 'N') + "\n"), std::string(63, 'N')},
        NameCase{"exactly_63_bytes", Text("#Type: " + std::string(63, 'M') + "\n"), std::string(63, 'M')}),
    [](const auto& info) { return std::string(info.param.what); });

// A name reply and a front-panel report that come within one gathering pause
// share a chunk; both are decoded, in whichever order they came.
struct SharedChunkCase {
    // Becomes the test's name as it stands, so blanks are not allowed here.
    const char* what;
    Bytes chunk;
};

void PrintTo(const SharedChunkCase& c, std::ostream* os)
{
    *os << c.what;
}

class SharedChunkTest : public ParserTest, public ::testing::WithParamInterface<SharedChunkCase> {};

// Checks what the cases have in common, the name and the routing table. The EDID frame in
// "frame_name_frame" is there to put a frame on both sides of the name.
TEST_P(SharedChunkTest, NameAndFramesAreAllDecoded)
{
    Parse(GetParam().chunk);
    EXPECT_EQ(Now().name, "AB");
    EXPECT_TRUE(Now().routingFlags);
    EXPECT_EQ(Now().routing, (RoutingTable{0, 1, 2, 3, 4, 5, 6, 7}));
}

INSTANTIATE_TEST_SUITE_P(
    ParserTest, SharedChunkTest,
    ::testing::Values(
        SharedChunkCase{"name_then_frame", Join({Text("\r\n@R 19 !\r\n#Type: AB\n\r\n"), Marker(), Frame(2, kRouting), Text("\r\n")})},
        // The routing data holds zero bytes; they do not end the text.
        SharedChunkCase{"frame_then_name", Join({Marker(), Frame(2, kRouting), Text("\r\n#Type: AB\n")})},
        SharedChunkCase{"frame_name_frame", Join({Text("\r\n"), Marker(), Frame(3, kEdid), Text("\r\n#Type: AB\n"), Marker(), Frame(2, kRouting)})}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ParserTest, NameWordInsideAFrameIsNotAName)
{
    // A frame whose data happen to spell a name reply.
    Bytes payload = Join({kRouting, Text("#Type: XY\n")});
    // The false name XY comes first in the chunk, so a plain search over all the bytes would
    // return it instead of AB.
    Parse(Join({Marker(), Frame(2, payload), Text("\r\n#Type: AB\n")}));
    EXPECT_EQ(Now().name, "AB");
    EXPECT_TRUE(Now().routingFlags);

    // The snapshot still holds AB from the first chunk, so a wrongly taken XY would show.
    Parse(Join({Marker(), Frame(2, payload), Text("\r\n")}));
    EXPECT_EQ(Now().name, "AB") << "no name outside the frame: the old one stays";
}

TEST_F(ParserTest, ANameLineWithAFrameInsideItIsNotTaken)
{
    // Found by fuzzing: the name must be bytes the device sent in one run.
    Parse(Join({Text("#Type: AB"), Marker(), Frame(2, kRouting), Text("CD\n")}));
    // Cutting the frame out and joining the rest would read "#Type: ABCD", a name the device did
    // not send in one piece.
    EXPECT_FALSE(Now().nameFlags);
    EXPECT_EQ(Now().name, "");
    EXPECT_TRUE(Now().routingFlags);
}

TEST_F(ParserTest, AZeroByteInTheTextStillEndsIt)
{
    // The zero byte hides the name after it but not the frame, since markers are looked for past
    // it. Zero bytes inside a decoded frame do not have this effect, as "frame_then_name" shows.
    Parse(Join({Text("noise"), Bytes{0}, Text("#Type: AB\n"), Marker(), Frame(2, kRouting)}));
    EXPECT_FALSE(Now().nameFlags);
    EXPECT_TRUE(Now().routingFlags);
}

TEST_F(ParserTest, NameReplyReplacesTheWholeOldName)
{
    snapshot.name.Assign("A much longer old name");
    Parse(Text("#Type: B\n"));
    // Compares the stored bytes themselves: the old name is 22 bytes long, so 24 bytes cover all
    // of it, and any remnant behind the new "B" would show.
    EXPECT_EQ(std::string(snapshot.name.bytes.data(), 24), std::string("B") + std::string(23, '\0'));
}

TEST_F(ParserTest, RefusedNameKeepsTheOldOne)
{
    snapshot.name.Assign("Old");
    // With no line feed the name may be unfinished, so it is refused whole rather than stored in
    // part.
    Parse(Text("#Type: New name without an end"));
    EXPECT_EQ(Now().name, "Old");
    EXPECT_FALSE(Now().nameFlags);
}

// ---- Reset at connect ---------------------------------------------------------

TEST(DeviceSnapshotTest, ResetAtConnectForgetsNetAndEdidModesOnly)
{
    DeviceSnapshot snapshot;
    // Each part gets values unlike its defaults, so both what is kept and what is cleared can be
    // seen after the reset.
    snapshot.routing = {1, 2, 3, 4, 5, 6, 7, 0};
    for (EdidEntry& entry : snapshot.edid)
        entry = {3, 0x42};
    snapshot.net.dhcp = 1;
    snapshot.net.mac[5] = 9;
    snapshot.name.Assign("Rack 4");

    snapshot.ResetAtConnect();

    EXPECT_EQ(snapshot.routing, (RoutingTable{1, 2, 3, 4, 5, 6, 7, 0}));
    for (const EdidEntry& entry : snapshot.edid) {
        // Each entry is reset by halves: the mode goes back to unknown while the options byte
        // stays.
        EXPECT_EQ(entry.mode, 12);
        EXPECT_EQ(entry.options, 0x42);
    }
    EXPECT_EQ(snapshot.net, NetInfoRecord{});
    EXPECT_EQ(snapshot.name.View(), "Rack 4");
}

// Fed as bytes arrive, the parser returns each reply's kind once, when the
// reply is whole, however the bytes are cut and whatever noise surrounds them.
TEST(ParserFeedTest, ReturnsEachReplyOnceWhenItIsWhole)
{
    const Bytes routing = Join({Marker(), Frame(2, kRouting)});
    // The zero byte comes before both the routing frame and the name, and both must still be
    // found.
    const Bytes stream = Join({Text("noise"), Bytes{0}, routing, Text("\r\nmore noise #Type: Hall\n"), Marker(),
                               Frame(3, kEdid), Text("tail")});
    // Listed in the sort order of DataKind, because the collected kinds are sorted before the
    // comparison.
    const std::vector<DataKind> expected{DataKind::Name, DataKind::Routing, DataKind::Edid};
    // One byte at a time cuts at every position, and the stream's own size gives a single feed.
    // The sizes between put the cuts at differing places inside markers, headers and the name
    // line.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{12}, stream.size()}) {
        SCOPED_TRACE(piece);
        // A new snapshot and parser for each piece size, so values decoded in an earlier round
        // cannot hide a missed reply.
        DeviceSnapshot snapshot;
        ReceiveStreamParser parser{snapshot};
        std::vector<DataKind> kinds;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            // The end is capped at the stream's size, since the last piece is often shorter than
            // the rest.
            const Bytes part(stream.begin() + static_cast<std::ptrdiff_t>(at),
                             stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + piece)));
            for (DataKind kind : parser.Feed(part))
                kinds.push_back(kind);
        }
        // Within one feed the frames come first, then the name.
        std::ranges::sort(kinds);
        // Sorting keeps duplicates, so a reply returned twice makes the list too long and fails
        // here.
        EXPECT_EQ(kinds, expected);
        EXPECT_EQ(snapshot.routing, (RoutingTable{0, 1, 2, 3, 4, 5, 6, 7}));
        EXPECT_EQ(snapshot.edid[1].mode, 1);
        EXPECT_EQ(snapshot.name.View(), "Hall");
        EXPECT_TRUE(parser.Feed(Text("\r\n")).empty()) << "nothing is returned twice";
    }
}

TEST(ParserFeedTest, ForgetDropsAReplyBegunBefore)
{
    const Bytes routing = Join({Marker(), Frame(2, kRouting)});
    DeviceSnapshot snapshot;
    ReceiveStreamParser parser{snapshot};
    // These 12 bytes are the marker and header, so the parser now holds a frame that waits for its
    // payload.
    EXPECT_TRUE(parser.Feed(Bytes(routing.begin(), routing.begin() + 12)).empty());
    parser.Forget();
    // Had the beginning been kept, these bytes would complete the frame and return Routing.
    EXPECT_TRUE(parser.Feed(Bytes(routing.begin() + 12, routing.end())).empty());
    // The same parser goes on working after Forget, and the leftover bytes fed just before do not
    // spoil a whole frame.
    EXPECT_EQ(parser.Feed(routing), std::vector<DataKind>{DataKind::Routing});
}

TEST(ConnectionFlagsTest, LowerAllLowersEveryFlag)
{
    ConnectionFlags flags;
    // A hand-kept list: a flag added to ConnectionFlags is not covered by this test until it is
    // added here.
    ConnectionFlags::Flag* all[] = {&flags.nameReady,      &flags.routingReady, &flags.edidReady,
                                    &flags.netReady,       &flags.nameReplied,  &flags.routingReplied,
                                    &flags.edidReplied,    &flags.netReplied,   &flags.stopRequested,
                                    &flags.initialDataDone};
    for (auto* flag : all)
        flag->Raise();
    flags.LowerAll();
    for (auto* flag : all)
        EXPECT_FALSE(flag->IsRaised());
}

// Other tests lean on this value, ExpectUnchanged among them, to recognise an entry that no frame
// has written.
TEST(DeviceSnapshotTest, StartsWithEdidModesUnknown)
{
    const DeviceSnapshot snapshot;
    for (const EdidEntry& entry : snapshot.edid)
        EXPECT_EQ(entry.mode, 12);
}

}  // namespace
