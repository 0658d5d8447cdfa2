/*
 * Walks a serial-port map from open to close and gathers the entries' values into a result that
 * also names the step that stopped the walk, if one failed.
 */
#include "SerialPortList.h"

#include "SerialPortMap.h"

SerialPortList::Result SerialPortList::Read(SerialPortMap& map)
{
    Result result;
    if (!map.Open()) {
        result.failure = Failure::Open;
        map.Close();
        return result;
    }
    std::size_t count = 0;
    std::size_t longestName = 0;
    if (!map.QueryInfo(count, longestName))
        result.failure = Failure::QueryInfo;
    for (std::size_t index = 0; result.Complete() && index < count; ++index) {
        std::string name;
        const auto entry = map.EntryName(index, longestName + 1, name);
        // Entries may run out before the count does; that ends the list without a failure, so the
        // result still counts as complete.
        if (entry == SerialPortMap::EntryResult::NoMoreItems)
            break;
        std::string port;
        if (entry == SerialPortMap::EntryResult::Failed)
            result.failure = Failure::EntryName;
        else if (!map.EntryValue(index, kPortNameMaxBytes, port))
            result.failure = Failure::EntryValue;
        else
            result.ports.push_back(std::move(port));
    }
    map.Close();
    return result;
}
