#pragma once
// The device's word on a set command: after echoing the command it sends a
// line "OK", "ERROR" (not understood, out of range) or "STANDBY" (refused
// while the device is off). The words are read from the raw bytes as they
// come, line by line, so a frame or a name line around them costs nothing;
// only a whole line that is exactly one of the words counts, never a word
// inside a name or an echo. Of several commands' words the gravest is kept.

#include <cstdint>
#include <span>
#include <string>

class AnswerWords {
public:
    enum class Word { None, Ok, Error, Standby };  // in rising gravity

    void Take(std::span<const std::uint8_t> bytes);
    // Forgets the words and any partial line: a new request begins.
    void Reset();
    Word Gravest() const { return gravest_; }

private:
    static constexpr std::size_t kLongestWord = 7;  // "STANDBY"

    std::string line_;
    bool overlong_ = false;  // the line so far is longer than any word
    Word gravest_ = Word::None;
};
