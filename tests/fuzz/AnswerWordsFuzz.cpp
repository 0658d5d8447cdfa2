// Arbitrary device output through the reader of the device's answer words:
// however the bytes are cut into reads, the same word is found, and only a
// whole line that is exactly a word counts.
#include "AnswerWords.h"
#include "FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    AnswerWords whole;
    whole.Take(bytes);
    AnswerWords cut;
    const std::size_t at = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
    cut.Take(bytes.first(at));
    cut.Take(bytes.subspan(at));
    Check(whole.Gravest() == cut.Gravest(), "the word does not depend on how the bytes were read");
    bool lineEnd = false;
    for (const std::uint8_t byte : bytes)
        lineEnd = lineEnd || byte == '\n' || byte == '\r';
    Check(lineEnd || whole.Gravest() == AnswerWords::Word::None, "a word needs its line's end");
    whole.Reset();
    Check(whole.Gravest() == AnswerWords::Word::None, "a reset forgets the word");
    return 0;
}
