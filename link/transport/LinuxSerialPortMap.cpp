/*
 * Takes a snapshot of the serial ports at Open and answers indexed queries from it until Close.
 * Open gathers the tty names that HasRealPort accepts, sorts them and places them behind the
 * virtual ports. Queries fail while the map is not open, and a port that comes or goes later shows
 * only after another Open.
 */
#include "LinuxSerialPortMap.h"

#include "VirtualPortDirectory.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>

namespace {

// "ttyUSB10" sorts after "ttyUSB9".
bool NaturalLess(const std::string& a, const std::string& b)
{
    // Gives the stem and the count of trailing digits: ttyUSB10 becomes ttyUSB and 2, ttyUSB9
    // becomes ttyUSB and 1, so the 9 sorts first. At equal counts the plain string compare orders
    // the digits, with no number to overflow.
    const auto split = [](const std::string& s) {
        std::size_t digits = s.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(s[digits - 1])))
            --digits;
        return std::pair{s.substr(0, digits), s.size() - digits};
    };
    const auto [stemA, numA] = split(a);
    const auto [stemB, numB] = split(b);
    if (stemA != stemB)
        return stemA < stemB;
    if (numA != numB)
        return numA < numB;
    return a < b;
}

}  // namespace

LinuxSerialPortMap::LinuxSerialPortMap(std::string sysClassTty) : sysClassTty_(std::move(sysClassTty)) {}

bool LinuxSerialPortMap::HasRealPort(const std::string& tty) const
{
    struct stat info {};
    if (::stat((sysClassTty_ + "/" + tty + "/device").c_str(), &info) != 0)
        return false;  // virtual consoles, pseudo-terminals and the like
    // The 8250 driver registers ports that have no UART; their type reads 0.
    std::ifstream type(sysClassTty_ + "/" + tty + "/type");
    int portType = -1;
    // A type that is missing or does not parse as a number leaves the port accepted.
    if (type >> portType)
        return portType != 0;
    return true;
}

bool LinuxSerialPortMap::Open()
{
    // Cleared before the directory is opened, so a failed Open leaves an empty, closed map and not
    // the previous snapshot.
    entries_.clear();
    open_ = false;
    DIR* dir = ::opendir(sysClassTty_.c_str());
    if (dir == nullptr)
        return false;

    std::vector<std::string> ttys;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("tty", 0) == 0 && HasRealPort(name))
            ttys.push_back(name);
    }
    ::closedir(dir);
    std::sort(ttys.begin(), ttys.end(), NaturalLess);

    for (const std::string& port : VirtualPortDirectory::LivePorts())
        entries_.push_back({VirtualPortDirectory::Resolve(port), port});
    for (const std::string& tty : ttys)
        entries_.push_back({sysClassTty_ + "/" + tty, tty});
    open_ = true;
    return true;
}

bool LinuxSerialPortMap::QueryInfo(std::size_t& entryCount, std::size_t& longestNameLength)
{
    if (!open_)
        return false;
    entryCount = entries_.size();
    longestNameLength = 0;
    for (const Entry& entry : entries_)
        longestNameLength = std::max(longestNameLength, entry.name.size());
    return true;
}

SerialPortMap::EntryResult LinuxSerialPortMap::EntryName(std::size_t index, std::size_t maxLength, std::string& name)
{
    if (!open_)
        return EntryResult::Failed;
    if (index >= entries_.size())
        return EntryResult::NoMoreItems;
    // The limit must exceed the length by one: /sys/class/tty/ttyS0 has 20 characters, fails at 20
    // and fits at 21. QueryInfo's longest length does not include that one.
    if (entries_[index].name.size() + 1 > maxLength)
        return EntryResult::Failed;
    name = entries_[index].name;
    return EntryResult::Ok;
}

bool LinuxSerialPortMap::EntryValue(std::size_t index, std::size_t maxBytes, std::string& value)
{
    // Here the limit may equal the size, unlike in EntryName.
    if (!open_ || index >= entries_.size() || entries_[index].value.size() > maxBytes)
        return false;
    value = entries_[index].value;
    return true;
}

void LinuxSerialPortMap::Close()
{
    entries_.clear();
    open_ = false;
}
