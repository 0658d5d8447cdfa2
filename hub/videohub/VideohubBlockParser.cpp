#include "VideohubBlockParser.h"

#include "FieldReader.h"

std::size_t VideohubBlockParser::Feed(std::string_view bytes, std::deque<VideohubBlock>& out, std::size_t maxBlocks)
{
    std::size_t taken = 0;
    while (taken < bytes.size() && out.size() < maxBlocks) {
        const char c = bytes[taken++];
        if (c == '\n') {
            EndLine(out);
            continue;
        }
        if (line_.size() < kLineLimit)
            line_ += c;
        else
            lineTooLong_ = true;
    }
    return taken;
}

void VideohubBlockParser::EndLine(std::deque<VideohubBlock>& out)
{
    std::string line = std::move(line_);
    line_.clear();
    const bool tooLong = lineTooLong_;
    lineTooLong_ = false;
    if (!line.empty() && line.back() == '\r' && !tooLong)
        line.pop_back();
    if (line.empty() && !tooLong) {
        // The empty line ends the block in hand; between blocks it is nothing.
        if (inBlock_) {
            out.push_back(std::move(block_));
            block_ = {};
            inBlock_ = false;
        }
        return;
    }
    // Text only: a tab at most among the control bytes, and valid UTF-8.
    bool text = !tooLong && FieldReader::IsUtf8(line);
    for (const char c : line)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
            text = false;
    if (!inBlock_) {
        inBlock_ = true;
        // A header ends in its colon; anything else still opens a block, to be refused whole.
        if (text && line.back() == ':') {
            line.pop_back();
            block_.header = std::move(line);
        } else {
            block_.header = text ? std::move(line) : std::string();
            block_.malformed = true;
        }
        return;
    }
    if (block_.malformed)
        return;
    if (!text || block_.lines.size() >= kBodyLineLimit) {
        block_.malformed = true;
        block_.lines.clear();
        return;
    }
    block_.lines.push_back(std::move(line));
}
