// Bytes from a Videohub protocol client, cut into blocks by the hub's block
// parser, whole and in pieces of every size the first byte picks: the same
// blocks either way, and every one within the parser's bounds.
#include "FuzzCheck.h"
#include "FieldReader.h"
#include "VideohubBlockParser.h"

#include <cstdint>
#include <deque>
#include <string_view>

namespace {

std::deque<VideohubBlock> Blocks(std::string_view bytes, std::size_t piece, std::size_t queue)
{
    VideohubBlockParser parser;
    std::deque<VideohubBlock> all;
    std::deque<VideohubBlock> out;
    while (!bytes.empty()) {
        std::string_view chunk = bytes.substr(0, piece);
        bytes.remove_prefix(chunk.size());
        // As the session takes them: a few blocks at a time, the rest offered again.
        while (!chunk.empty()) {
            const std::size_t taken = parser.Feed(chunk, out, queue);
            Check(taken <= chunk.size(), "took no more than it was given");
            chunk.remove_prefix(taken);
            Check(taken > 0 || out.size() >= queue, "takes bytes while there is room");
            while (!out.empty()) {
                all.push_back(std::move(out.front()));
                out.pop_front();
            }
        }
    }
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto whole = Blocks(bytes, bytes.size() + 1, 16);
    Check(Blocks(bytes, piece, 1 + data[0] % 4) == whole, "the same blocks whole and in pieces");
    for (const VideohubBlock& block : whole) {
        Check(block.lines.size() <= VideohubBlockParser::kBodyLineLimit, "a block within its line count");
        Check(!block.malformed || block.lines.empty(), "a malformed block keeps no body");
        Check(block.header.size() <= VideohubBlockParser::kLineLimit, "a header within the line length");
        for (const std::string& line : block.lines) {
            Check(!line.empty() && line.size() <= VideohubBlockParser::kLineLimit, "a line within the line length");
            Check(FieldReader::IsUtf8(line), "a kept line is UTF-8");
            for (const char c : line)
                Check(static_cast<unsigned char>(c) >= 0x20 || c == '\t', "a kept line holds no control byte");
        }
    }
    return 0;
}
