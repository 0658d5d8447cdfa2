/*
 * Gathers bytes into lines and keeps the gravest answer word since the last Reset(); a word may
 * arrive split over several Take() calls.
 */
#include "AnswerWords.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace {

constexpr std::array<std::pair<std::string_view, AnswerWords::Word>, 3> kWords = {{
    {"OK", AnswerWords::Word::Ok},
    {"ERROR", AnswerWords::Word::Error},
    {"STANDBY", AnswerWords::Word::Standby},
}};

}  // namespace

void AnswerWords::Take(std::span<const std::uint8_t> bytes)
{
    for (const std::uint8_t byte : bytes) {
        if (byte == '\n' || byte == '\r') {
            if (!overlong_)
                for (const auto& [text, word] : kWords)
                    if (line_ == text)
                        gravest_ = std::max(gravest_, word);
            line_.clear();
            overlong_ = false;
        } else if (line_.size() < kLongestWord) {
            line_.push_back(static_cast<char>(byte));
        } else {
            // An eighth byte spoils the line, so "STANDBYX" does not count as "STANDBY".
            overlong_ = true;
        }
    }
}

void AnswerWords::Reset()
{
    line_.clear();
    overlong_ = false;
    gravest_ = Word::None;
}
