#pragma once
// The system's serial ports as the panel's port list and the command-line tool
// both read them from the serial-port map, so the two always show the same
// ports: every entry's value, in the map's order, up to its last entry or the
// first step that fails.

#include <cstddef>
#include <string>
#include <vector>

class SerialPortMap;

class SerialPortList {
public:
    // The step that failed; the ports read before it are kept.
    enum class Failure { None, Open, QueryInfo, EntryName, EntryValue };

    struct Result {
        std::vector<std::string> ports;
        Failure failure = Failure::None;
        bool Complete() const { return failure == Failure::None; }
    };

    // The room given to a port's name.
    static constexpr std::size_t kPortNameMaxBytes = 256;

    // Reads the list and closes the map again, whatever happened.
    static Result Read(SerialPortMap& map);
};
