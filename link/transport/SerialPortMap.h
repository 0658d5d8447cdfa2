#pragma once
// The system's list of serial ports, read the way the port list asks for it:
// open, count, then for each index an entry name and a value that is the port's
// name. Tests put their own map in place to script every failure.

#include <cstddef>
#include <string>

class SerialPortMap {
public:
    enum class EntryResult { Ok, NoMoreItems, Failed };

    virtual ~SerialPortMap() = default;

    virtual bool Open() = 0;
    virtual bool QueryInfo(std::size_t& entryCount, std::size_t& longestNameLength) = 0;
    // maxLength is the room the caller gives for the name, terminator included.
    virtual EntryResult EntryName(std::size_t index, std::size_t maxLength, std::string& name) = 0;
    // The port's name as the channel takes it, at most maxBytes bytes.
    virtual bool EntryValue(std::size_t index, std::size_t maxBytes, std::string& value) = 0;
    virtual void Close() = 0;
};
