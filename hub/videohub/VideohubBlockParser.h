#pragma once
// The blocks a Videohub Ethernet protocol client sends, cut from its byte
// stream: a header line ending in a colon ("VIDEO OUTPUT ROUTING:"), the
// lines of its body, and an empty line that ends it. Lines end with "\n"
// (a "\r" before it is dropped); empty lines between blocks are skipped.
//
// Everything is bounded, whatever arrives: a line is kept up to
// kLineLimit bytes and a block up to kBodyLineLimit lines; a block that
// passed either, or holds a control byte or a byte that is not UTF-8, is
// still cut at its end but marked malformed (its body dropped), so it is
// answered NAK and never acted on. A block that never ends holds at most
// one line's worth of memory. Pure: no I/O, no state beyond the block in hand.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

struct VideohubBlock {
    std::string header;  // without its colon, as sent: "VIDEO OUTPUT ROUTING"
    std::vector<std::string> lines;
    bool malformed = false;

    bool operator==(const VideohubBlock&) const = default;
};

class VideohubBlockParser {
public:
    static constexpr std::size_t kLineLimit = 512;
    static constexpr std::size_t kBodyLineLimit = 64;

    // Takes bytes until `out` holds maxBlocks blocks (or all of them): the
    // number taken, the rest to be offered again once the caller has room.
    std::size_t Feed(std::string_view bytes, std::deque<VideohubBlock>& out, std::size_t maxBlocks);

private:
    void EndLine(std::deque<VideohubBlock>& out);

    std::string line_;        // the line in hand, up to kLineLimit bytes
    bool lineTooLong_ = false;
    bool inBlock_ = false;
    VideohubBlock block_;
};
