/*
 * Serves a test's list of port paths as numbered map entries, making up each entry's name from its
 * index, with switches that make opening, querying or reading one entry fail.
 */
#pragma once
// A serial-port map with scripted contents and failures.

#include "SerialPortMap.h"

#include <optional>
#include <string>
#include <vector>

class FakeSerialPortMap : public SerialPortMap {
public:
    std::vector<std::string> ports;
    bool failOpen = false;
    bool failQueryInfo = false;
    // Zero-based; while unset it equals no index, so no entry fails.
    std::optional<std::size_t> failNameAt;
    std::optional<std::size_t> failValueAt;
    int openCount = 0;
    bool isOpen = false;

    bool Open() override
    {
        ++openCount;
        isOpen = !failOpen;
        return isOpen;
    }

    bool QueryInfo(std::size_t& entryCount, std::size_t& longestNameLength) override
    {
        entryCount = ports.size();
        longestNameLength = 0;
        for (std::size_t i = 0; i < ports.size(); ++i)
            longestNameLength = std::max(longestNameLength, Name(i).size());
        return !failQueryInfo;
    }

    EntryResult EntryName(std::size_t index, std::size_t maxLength, std::string& name) override
    {
        // Checked before the end of the list, so an index equal to the port count can give Failed
        // instead of NoMoreItems.
        if (failNameAt == index)
            return EntryResult::Failed;
        if (index >= ports.size())
            return EntryResult::NoMoreItems;
        name = Name(index);
        // The limit must exceed the length: the 15 characters of entry 0's name need at least 16.
        // The name is assigned even on failure.
        return name.size() < maxLength ? EntryResult::Ok : EntryResult::Failed;
    }

    bool EntryValue(std::size_t index, std::size_t, std::string& value) override
    {
        if (failValueAt == index || index >= ports.size())
            return false;
        value = ports[index];
        return true;
    }

    void Close() override { isOpen = false; }

private:
    std::string Name(std::size_t index) const { return "\\Device\\Serial" + std::to_string(index); }
};
