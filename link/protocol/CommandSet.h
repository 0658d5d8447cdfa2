#pragma once
// The exact bytes of every command the panel sends to the matrix. Commands are
// plain ASCII with no terminator and no line end; only a device name and a
// free command carry operator text, which goes out in GBK. Builders return
// values, so a test can hold every command against its bytes.

#include "DottedQuad.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>


// Why a text the operator typed was refused whole.
enum class TextRefusal { None, NotEncodable, TooLong };

// A command built from operator text: its bytes, or the reason it was refused.
struct OperatorCommand {
    std::string bytes;
    TextRefusal refusal = TextRefusal::None;

    bool Accepted() const { return refusal == TextRefusal::None; }
};

class CommandSet {
public:
    // The name command is built in a 64-byte buffer: "@T 19 type=", " !" and
    // the terminator leave 50 bytes for the name.
    static constexpr std::size_t kNameMaxBytes = 50;
    // A free command goes out whole or not at all, and never more than this.
    static constexpr std::size_t kFreeCommandMaxBytes = 127;

    static std::string StatusAll();      // "#upper:80/00"
    static std::string StatusNet();      // "#upper:80/100"
    static std::string StatusRouting();  // "#upper:80/200"
    static std::string StatusEdid();     // "#upper:80/300"
    static std::string ReadName();       // "@R 19 !"
    // "@T 19 type=" + the name in GBK + " !".
    static OperatorCommand WriteName(std::string_view utf8Name);

    // Outputs and inputs count from 1; a number outside 1 to 8 gives an empty command.
    static std::string RouteOutput(int output, int input);
    static std::string RouteAll(int input);
    // "@T <input code> <mode code> <option byte> !"; with no mode selected the
    // mode code is empty and the command is 11 bytes long.
    static std::string SetEdid(int input, std::optional<int> mode, std::uint8_t options);
    static std::string SetNetwork(const Ipv4Octets& ip, const Ipv4Octets& mask, const Ipv4Octets& gateway, bool dhcp);

    static std::string PowerOn();          // "@T 0F 01 !"
    static std::string PowerOff();         // "@T 0F 00 !"
    static std::string Restart();          // "@T 50 !"
    static std::string DefaultSettings();  // "@T 51 !"
    // The operator's text in GBK, unchanged; an empty text is an empty command.
    static OperatorCommand FreeCommand(std::string_view utf8Text);

    // The two-character codes of the commands; empty outside 1 to 8.
    static std::string_view OutputCode(int output);
    static std::string_view InputCode(int input);
    static std::string_view EdidInputCode(int input);
    // Two lowercase hexadecimal digits, with a leading zero below 16.
    static std::string HexByte(std::uint8_t value);

    // What the operator is told when a name or a free command is refused.
    static std::string NameRefusalText(TextRefusal refusal);
    static std::string FreeCommandRefusalText(TextRefusal refusal);
};
