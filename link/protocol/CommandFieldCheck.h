#pragma once
// Text from outside (a device name from a script, later from a network
// client) that goes into a command as a field. The device's command reader
// acts on some bytes wherever they stand: " !" ends an "@" command, and "@T",
// "@R" or a status request starts a new one even inside an unfinished command.
// A field holding one of them would end its own command early and let the rest
// run as a command of its own (the name "Room @T 51" restores the factory
// settings), so such a field is refused whole. Control characters are refused
// as well: they are no part of a name, and a line feed would cut the name line
// the device sends back.
//
// The check reads the bytes as they go on the line, after the GBK conversion:
// a character whose second GBK byte is '@', followed by a "T", makes an "@T".

#include <cstddef>
#include <string>
#include <string_view>

class CommandFieldCheck {
public:
    enum class Fault { None, ControlCharacter, EndsCommand, StartsCommand };

    struct Finding {
        Fault fault = Fault::None;
        std::size_t at = 0;  // where in the field it starts
        std::string marker;  // the bytes the device would act on; the control character itself

        explicit operator bool() const { return fault != Fault::None; }
        bool operator==(const Finding&) const = default;
    };

    // The first place in the field's bytes that the device would take as the
    // end or the start of a command, or its first control character.
    static Finding Check(std::string_view field);
    // What was found, for a message such as "the name must not hold <this>":
    // "\"@T\", which starts a command on the device".
    static std::string Describe(const Finding& finding);
};
