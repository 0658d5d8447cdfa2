#pragma once
// Cuts the device's byte stream into whole replies for the parser, which
// takes each chunk alone: every frame ("master>>" and a frame whose checksum
// holds) and every name line ("#Type...\n") becomes one piece, starting where
// it begins, so noise before or between costs nothing and a reply split over
// reads is handed on once it is whole. Text lines (echoes, OK) are dropped.
// What cannot be whole yet is kept, bounded in size and in age.

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

class ReplyAssembler {
public:
    using Clock = std::chrono::steady_clock;
    using Piece = std::vector<std::uint8_t>;

    // An unfinished piece older than this is dropped (the device sends a
    // reply in one burst); so is one longer than the longest reply.
    static constexpr std::chrono::milliseconds kStaleAfter{1000};
    static constexpr std::size_t kLongestFrame = 256;
    static constexpr std::size_t kLongestNameLine = 96;

    std::vector<Piece> Feed(std::span<const std::uint8_t> bytes, Clock::time_point now);
    void Clear();
    std::size_t Pending() const { return pending_.size(); }

private:
    std::vector<std::uint8_t> pending_;
    Clock::time_point pendingSince_{};
};
