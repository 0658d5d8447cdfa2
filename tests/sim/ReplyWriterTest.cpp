/*
 * Checks the bytes the simulator sends in two ways: against frames built by hand in the test
 * helpers or text written out here, and by feeding them to the panel's own reply parser. The first
 * catches a changed byte, the second shows that the panel can read the result. Most tests use one
 * state whose values differ from field to field, so swapped or shifted data shows up.
 */
#include "ReplyWriter.h"
#include "SimTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace simtest;

// A state unlike the factory defaults, with bytes that would show a mix-up.
MatrixState Unusual()
{
    MatrixState s = MatrixState::FactoryDefaults();
    // Output k carries input 7 - k, which equals k for no output, so a frame with default routing
    // cannot pass.
    s.routing = {7, 6, 5, 4, 3, 2, 1, 0};
    // Modes run from 11 down to 4 and options from 0x80 down to 0x01, so no two entries share a
    // byte in the same place.
    for (std::size_t k = 0; k < 8; ++k)
        s.edid[k] = EdidEntry{static_cast<std::uint8_t>(11 - k), static_cast<std::uint8_t>(0x80 >> k)};
    s.net.dhcp = 1;
    s.net.ip = {10, 1, 2, 3};
    s.net.mask = {255, 255, 0, 0};
    s.net.gw = {10, 1, 0, 1};
    s.net.dns = {9, 9, 9, 9};
    s.name = "Studio \xC4\xE3";
    return s;
}

TEST(ReplyWriter, FramesAreByteExact)
{
    for (const MatrixState& s : {MatrixState::FactoryDefaults(), Unusual()}) {
        EXPECT_EQ(ReplyWriter::NetFrame(s), NetFrameOf(s));
        EXPECT_EQ(ReplyWriter::RoutingFrame(s), RoutingFrameOf(s));
        EXPECT_EQ(ReplyWriter::EdidFrame(s), EdidFrameOf(s));
    }
    // Lengths on the wire: L = 24, 9 and 17, two bytes big-endian.
    const MatrixState s = MatrixState::FactoryDefaults();
    const Bytes net = ReplyWriter::NetFrame(s);
    // The frame starts with type 1 and a zero byte, then the length 0x0018: the address byte 0x80
    // plus 23 bytes of network record.
    EXPECT_EQ(Bytes(net.begin(), net.begin() + 4), (Bytes{1, 0, 0, 24}));
    // The 5 bytes around the payload are the four header bytes and the checksum. Routing has 1 + 8
    // payload bytes, EDID 1 + 8 * 2.
    EXPECT_EQ(ReplyWriter::RoutingFrame(s).size(), 5u + 9u);
    EXPECT_EQ(ReplyWriter::EdidFrame(s).size(), 5u + 17u);
}

TEST(ReplyWriter, StatusRepliesCarryTheFramesAskedFor)
{
    const MatrixState s = Unusual();
    for (const char* request : {"#upper:80/00", "#upper:80/100", "#upper:80/200", "#upper:80/300"}) {
        const Bytes reply = ReplyWriter::StatusReply(request, s);
        EXPECT_EQ(reply, ExpectedStatusReply(request, s)) << request;
        EXPECT_EQ(AsText(reply).find("#Type"), std::string::npos);

        const Decoded d(reply);
        // As a string_view the request is compared by its text; comparing the char pointers would
        // compare addresses.
        const std::string_view r = request;
        EXPECT_EQ(d.Net(), r == "#upper:80/00" || r == "#upper:80/100") << request;
        EXPECT_EQ(d.Routing(), r == "#upper:80/00" || r == "#upper:80/200") << request;
        EXPECT_EQ(d.Edid(), r == "#upper:80/00" || r == "#upper:80/300") << request;
        // The snapshot holds data from the reply only for frames the parser accepted, so each part
        // is compared under its own condition.
        if (d.Net()) {
            EXPECT_EQ(d.snapshot.net, s.net);
        }
        if (d.Routing()) {
            EXPECT_EQ(d.snapshot.routing, s.routing);
        }
        if (d.Edid()) {
            EXPECT_TRUE(d.SameEdid(s));
        }
    }
}

TEST(ReplyWriter, BadChecksumsChangeOnlyTheChecksumAndAreRefused)
{
    const MatrixState s = Unusual();
    const Bytes good = ReplyWriter::StatusReply("#upper:80/00", s);
    const Bytes bad = ReplyWriter::StatusReply("#upper:80/00", s, true);
    // The loop below indexes both replies by the length of the good one, so unequal sizes must end
    // the test here.
    ASSERT_EQ(good.size(), bad.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < good.size(); ++i)
        differing += good[i] != bad[i];
    EXPECT_EQ(differing, 3u) << "one checksum byte per frame";
    const Decoded d(bad);
    EXPECT_FALSE(d.Net() || d.Routing() || d.Edid());
}

TEST(ReplyWriter, NameReplyIsOneLineTheParserTakes)
{
    const MatrixState s = Unusual();
    const Bytes reply = ReplyWriter::NameReply("@R 19 !", s.name);
    EXPECT_EQ(AsText(reply), "\r\n@R 19 !\r\n#Type: Studio \xC4\xE3\n");
    const Decoded d(reply);
    EXPECT_TRUE(d.Name());
    EXPECT_EQ(d.snapshot.name.View(), s.name);

    // Without the final line feed the parser has no complete name line and reports no name.
    const Bytes cut = ReplyWriter::NameReply("@R 19 !", s.name, false);
    EXPECT_EQ(AsText(cut), "\r\n@R 19 !\r\n#Type: Studio \xC4\xE3");
    EXPECT_FALSE(Decoded(cut).Name());
}

TEST(ReplyWriter, StatusReportAndAcknowledgements)
{
    const MatrixState s = Unusual();
    // An unrequested report has no echoed request line; it goes straight to the marker and the
    // frame.
    EXPECT_EQ(ReplyWriter::StatusReport(protocol::FrameType::Routing, s),
              Join({Text("\r\n"), Marker(), RoutingFrameOf(s), Text("\r\n")}));
    EXPECT_EQ(AsText(ReplyWriter::Acknowledge("@T 00 01 !", CommandOutcome::Applied)), "\r\n@T 00 01 !\r\nOK\r\n");
    // A restart is acknowledged with the same OK as an applied command, so the text alone does not
    // tell them apart.
    EXPECT_EQ(AsText(ReplyWriter::Acknowledge("@T 50 !", CommandOutcome::Restart)), "\r\n@T 50 !\r\nOK\r\n");
    EXPECT_EQ(AsText(ReplyWriter::Acknowledge("@T 99 !", CommandOutcome::Refused)), "\r\n@T 99 !\r\nERROR\r\n");
    EXPECT_EQ(AsText(ReplyWriter::Acknowledge("@T 00 01 !", CommandOutcome::Standby)), "\r\n@T 00 01 !\r\nSTANDBY\r\n");
}

TEST(ReplyWriter, NoiseHoldsNoFrameAndNoName)
{
    const Bytes noise = ReplyWriter::Noise();
    EXPECT_EQ(AsText(noise).find("master>>"), std::string::npos);
    EXPECT_EQ(AsText(noise).find("#Type"), std::string::npos);
    // Behind a reply it does not spoil the reply.
    const MatrixState s = Unusual();
    // The noise follows a full reply in the same chunk, and all three frames must still decode.
    const Decoded d(Join({ReplyWriter::StatusReply("#upper:80/00", s), noise}));
    EXPECT_TRUE(d.Net() && d.Routing() && d.Edid());
}

}  // namespace
