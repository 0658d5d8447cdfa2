#pragma once
// The serial-port map of a Linux desktop: the published virtual ports first
// (they exist only while someone runs a simulator on purpose), then the ttys
// of /sys/class/tty that a device backs (USB adapters, ACM modems and 8250
// ports with a real UART behind them), each group in a stable order.

#include "SerialPortMap.h"

#include <string>
#include <utility>
#include <vector>

class LinuxSerialPortMap : public SerialPortMap {
public:
    explicit LinuxSerialPortMap(std::string sysClassTty = "/sys/class/tty");

    bool Open() override;
    bool QueryInfo(std::size_t& entryCount, std::size_t& longestNameLength) override;
    EntryResult EntryName(std::size_t index, std::size_t maxLength, std::string& name) override;
    bool EntryValue(std::size_t index, std::size_t maxBytes, std::string& value) override;
    void Close() override;

private:
    struct Entry {
        std::string name;   // where the port was found
        std::string value;  // the port's name
    };
    bool HasRealPort(const std::string& tty) const;

    std::string sysClassTty_;
    std::vector<Entry> entries_;
    bool open_ = false;
};
