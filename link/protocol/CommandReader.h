#pragma once
// Splits the bytes the device receives into commands. Status requests have no
// terminator, so they are known by their exact forms; "@T ... !" and "@R ... !"
// end at " !". Everything else is skipped byte by byte, as a device's command
// reader would, so it finds the next command after any noise.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class CommandKind {
    Status,  // "#upper:80/00", "/100", "/200" or "/300"
    Set,     // "@T ... !"
    Read,    // "@R ... !"
    Other,   // "@... !" of no known family
};

struct ReceivedCommand {
    CommandKind kind;
    std::string text;      // at most CommandReader::kMaxCommand bytes
    bool tooLong = false;  // the command was longer; text is its start
    bool operator==(const ReceivedCommand&) const = default;
};

class CommandReader {
public:
    using Clock = std::chrono::steady_clock;

    // Longest "@" command kept; the panel's longest command is 127 bytes. A
    // longer one is read to its end all the same and reported as too long.
    static constexpr std::size_t kMaxCommand = 128;
    // A command's bytes come in one write; a part left this long without more
    // bytes is dropped, so a stray "@" cannot swallow the commands that follow it.
    static constexpr std::chrono::milliseconds kIdleDrop{500};

    // The complete commands in the bytes received so far, in order. A status
    // request, "@T " or "@R " inside an unfinished "@" command starts a new
    // command: the unfinished part before it is dropped.
    std::vector<ReceivedCommand> Feed(std::span<const std::uint8_t> bytes, Clock::time_point now);

    // When the unfinished command now waiting is dropped unless more bytes
    // come; Clock::time_point::max() when none waits.
    Clock::time_point DropTime() const;
    // Drops the unfinished command once its time has come.
    void DropIdle(Clock::time_point now);

    // Bytes that were not part of any command.
    std::size_t SkippedBytes() const { return skipped_; }

private:
    enum class Match { Complete, Partial, None };
    Match MatchStatus(std::size_t* length) const;
    Match MatchAt(std::size_t* length) const;
    std::size_t NextStart() const;
    void ForgetMiddle();
    void Skip(std::size_t count);

    std::string pending_;
    bool cut_ = false;  // the "@" command in front lost its middle: its bytes from kMaxCommand on are its tail
    Clock::time_point lastByte_{};
    std::size_t skipped_ = 0;
};
