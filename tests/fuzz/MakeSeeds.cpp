// Writes the fuzzers' seed corpus: real device output from the simulator's
// reply writer and real commands from the panel's command set.
//   fuzz_seeds <corpus folder>   (make fuzz-seeds)
#include "CommandSet.h"
#include "GbkCodec.h"
#include "MatrixState.h"
#include "Protocol.h"
#include "ReplyWriter.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using protocol::FrameType;

// Set once by main before any seed is written; every Write builds its path from it.
fs::path root;

// Writes one seed as root/target/name, replacing a file of that name. Binary mode keeps carriage
// returns and line feeds as they are, and the explicit length lets zero bytes through.
void Write(std::string_view target, std::string_view name, std::string_view bytes)
{
    const fs::path folder = root / target;
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Device replies are byte vectors; this views them as characters without a copy and hands them to
// the overload above.
void Write(std::string_view target, std::string_view name, const sim::Bytes& bytes)
{
    Write(target, name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Text with no GBK form gives an empty string, and so an empty seed, rather than an error.
std::string Gbk(std::string_view utf8)
{
    return GbkCodec::Encode(utf8).value_or(std::string{});
}

// Takes the first part by value, so the caller's bytes stay untouched while the second is
// appended.
sim::Bytes Join(sim::Bytes first, const sim::Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

void WriteReplies()
{
    const MatrixState defaults = MatrixState::FactoryDefaults();
    // A state that differs from the defaults everywhere, reached by real commands.
    MatrixState changed = defaults;
    // Order matters: the route for all comes before the single route, which it would otherwise
    // overwrite. The name is taken as the command's bytes, already in GBK, since Apply reads what
    // would come over the line.
    for (const std::string& command : {CommandSet::RouteAll(3), CommandSet::RouteOutput(5, 8),
                                       CommandSet::SetEdid(2, 11, 0x0c), CommandSet::SetEdid(7, std::nullopt, 0xff),
                                       CommandSet::SetNetwork({10, 0, 0, 7}, {255, 0, 0, 0}, {10, 0, 0, 1}, true),
                                       CommandSet::WriteName("会议室 1").bytes})
        changed.Apply(command);

    // The reply parser's fuzzer uses its input from the first byte, with no selector byte in
    // front, so replies are stored just as they are.
    const std::string_view target = "reply_parser";
    Write(target, "status-all-defaults", ReplyWriter::StatusReply(protocol::kStatusAll, defaults));
    Write(target, "status-all-changed", ReplyWriter::StatusReply(protocol::kStatusAll, changed));
    // Same state as the seed above, so the two differ only by what the last argument changes.
    Write(target, "status-all-bad-checksum", ReplyWriter::StatusReply(protocol::kStatusAll, changed, true));
    Write(target, "status-net", ReplyWriter::StatusReply(protocol::kStatusNet, changed));
    Write(target, "status-routing", ReplyWriter::StatusReply(protocol::kStatusRouting, changed));
    Write(target, "status-edid", ReplyWriter::StatusReply(protocol::kStatusEdid, changed));
    Write(target, "report-routing", ReplyWriter::StatusReport(FrameType::Routing, changed));
    Write(target, "report-edid", ReplyWriter::StatusReport(FrameType::Edid, changed));
    Write(target, "report-net", ReplyWriter::StatusReport(FrameType::Net, changed));
    Write(target, "name-ascii", ReplyWriter::NameReply(protocol::kReadName, defaults.name));
    Write(target, "name-gbk", ReplyWriter::NameReply(protocol::kReadName, changed.name));
    Write(target, "name-without-line-feed", ReplyWriter::NameReply(protocol::kReadName, defaults.name, false));
    // Two replies back to back in one input, so that parsing has to go on after the first.
    Write(target, "status-then-name", Join(ReplyWriter::StatusReply(protocol::kStatusAll, changed),
                                           ReplyWriter::NameReply(protocol::kReadName, changed.name)));
    Write(target, "acknowledge", ReplyWriter::Acknowledge(CommandSet::RouteOutput(1, 2), CommandOutcome::Applied));
    // Bytes that belong to no reply come first, so the parser must find the frame further in.
    Write(target, "noise-then-report", Join(ReplyWriter::Noise(), ReplyWriter::StatusReport(FrameType::Routing, changed)));
}

void WriteTexts()
{
    // Each seed is used both ways by the codec's fuzzer: as GBK to decode and as UTF-8 to encode.
    // Hence the same name appears in both encodings.
    const std::string_view target = "gbk_codec";
    Write(target, "name-ascii", MatrixState::FactoryDefaults().name);
    Write(target, "name-chinese", std::string_view("会议室 1"));
    Write(target, "name-chinese-gbk", Gbk("会议室 1"));
    // 25 characters of two bytes each; the next seed adds one ASCII letter and comes to 51.
    Write(target, "name-longest", std::string_view("一二三四五六七八九十一二三四五六七八九十一二三四五"));  // 50 GBK bytes
    Write(target, "name-too-long", std::string_view("一二三四五六七八九十一二三四五六七八九十一二三四五A"));
    Write(target, "free-command", CommandSet::RouteOutput(2, 7));
    // Mixes one-byte ASCII with two-byte characters and full-width punctuation, so the decoder has
    // to switch between lengths.
    Write(target, "mixed-gbk", Gbk("关于 Quil：HDMI 2.0 矩阵—大厅A"));
}

void WriteCommands()
{
    const std::string_view target = "command_reader";
    // The four status requests are forms of their own, which the reader's fuzzer checks apart from
    // the commands that run from '@' to " !".
    Write(target, "status-all", CommandSet::StatusAll());
    Write(target, "status-net", CommandSet::StatusNet());
    Write(target, "status-routing", CommandSet::StatusRouting());
    Write(target, "status-edid", CommandSet::StatusEdid());
    Write(target, "read-name", CommandSet::ReadName());
    Write(target, "write-name", CommandSet::WriteName("会议室 1").bytes);
    Write(target, "route-output", CommandSet::RouteOutput(8, 3));
    Write(target, "route-all", CommandSet::RouteAll(6));
    Write(target, "set-edid", CommandSet::SetEdid(4, 9, 0x0a));
    // Leaves out the optional mode, giving the other form of the EDID command.
    Write(target, "set-edid-no-mode", CommandSet::SetEdid(5, std::nullopt, 0x02));
    Write(target, "set-network", CommandSet::SetNetwork({192, 168, 1, 200}, {255, 255, 255, 0}, {192, 168, 1, 1}, false));
    // Three commands run together in one input: the reader must split them, and the routing
    // command reaches the state between power off and power on.
    Write(target, "power-off-on", CommandSet::PowerOff() + CommandSet::RouteAll(1) + CommandSet::PowerOn());
    Write(target, "restart", CommandSet::Restart());
    Write(target, "defaults", CommandSet::DefaultSettings());
    // A status request directly followed by a read command, so the reader meets both kinds with
    // nothing between them.
    Write(target, "connect", CommandSet::StatusAll() + CommandSet::ReadName());
}

}  // namespace

int main(int argc, char** argv)
{
    // Exactly one argument is needed; otherwise nothing is written and the exit code is 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // Must come before the writers below, which take the folder from root. Their own order is
    // free, as each fills a different folder.
    root = argv[1];
    WriteReplies();
    WriteTexts();
    WriteCommands();
    return 0;
}
