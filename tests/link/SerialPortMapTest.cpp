#include "LinuxSerialPortMap.h"
#include "RuntimeFolder.h"
#include "VirtualPortDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A private runtime folder and a fake /sys/class/tty for one test.
class PortFolders : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(root_ / "sys"); }

    void AddTty(const std::string& name, bool withDevice, const char* type = nullptr)
    {
        fs::create_directories(root_ / "sys" / name);
        if (withDevice)
            fs::create_directories(root_ / "sys" / name / "device");
        if (type != nullptr)
            std::ofstream(root_ / "sys" / name / "type") << type << "\n";
    }

    void Publish(const std::string& name, const fs::path& target)
    {
        ASSERT_TRUE(VirtualPortDirectory::Ensure());
        fs::create_symlink(target, fs::path(VirtualPortDirectory::Path()) / name);
    }

    std::vector<std::string> Values()
    {
        LinuxSerialPortMap map((root_ / "sys").string());
        std::vector<std::string> values;
        std::size_t count = 0, longest = 0;
        EXPECT_TRUE(map.Open());
        EXPECT_TRUE(map.QueryInfo(count, longest));
        for (std::size_t i = 0; i < count; ++i) {
            std::string name, value;
            EXPECT_EQ(map.EntryName(i, longest + 1, name), SerialPortMap::EntryResult::Ok);
            EXPECT_TRUE(map.EntryValue(i, 256, value));
            values.push_back(value);
        }
        std::string name;
        EXPECT_EQ(map.EntryName(count, longest + 1, name), SerialPortMap::EntryResult::NoMoreItems);
        map.Close();
        return values;
    }

    RuntimeFolder runtime_;
    const fs::path& root_ = runtime_.Root();
};

TEST_F(PortFolders, VirtualPortsFirstThenDeviceBackedTtysInNaturalOrder)
{
    AddTty("tty0", false);            // a virtual console
    AddTty("ttyS0", true, "4");       // a 16550A
    AddTty("ttyS1", true, "0");       // registered by the driver, no UART behind it
    AddTty("ttyUSB10", true);
    AddTty("ttyUSB9", true);
    AddTty("ttyACM0", true);
    AddTty("console", true);
    Publish("ttySIM1", "/dev/null");
    Publish("ttySIM0", "/dev/null");
    Publish("ttySIM2", root_ / "gone");  // left behind by a simulator that crashed

    EXPECT_EQ(Values(), (std::vector<std::string>{"ttySIM0", "ttySIM1", "ttyACM0", "ttyS0", "ttyUSB9", "ttyUSB10"}));
}

TEST_F(PortFolders, LinkWhosePublisherLetGoOfItsLockIsSkipped)
{
    Publish("ttySIM0", "/dev/null");
    Publish("ttySIM1", "/dev/null");
    const std::string folder = VirtualPortDirectory::Path();
    const int held = ::open((folder + "/.ttySIM0.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::ofstream(folder + "/.ttySIM1.lock");  // left behind by a killed publisher

    EXPECT_EQ(VirtualPortDirectory::LivePorts(), std::vector<std::string>{"ttySIM0"});
    ::close(held);
    EXPECT_TRUE(VirtualPortDirectory::LivePorts().empty());
}

TEST_F(PortFolders, MissingSysFolderFailsToOpen)
{
    LinuxSerialPortMap map((root_ / "nowhere").string());
    EXPECT_FALSE(map.Open());
}

TEST_F(PortFolders, FolderOthersCanWriteIsNotUsed)
{
    Publish("ttySIM0", "/dev/null");
    fs::permissions(VirtualPortDirectory::Path(), fs::perms::all);
    EXPECT_FALSE(VirtualPortDirectory::IsTrusted());
    EXPECT_TRUE(Values().empty());
    EXPECT_EQ(VirtualPortDirectory::Resolve("ttySIM0"), "/dev/ttySIM0");
}

TEST_F(PortFolders, EnsureMakesPrivateFolders)
{
    ASSERT_TRUE(VirtualPortDirectory::Ensure());
    const auto perms = fs::status(VirtualPortDirectory::Path()).permissions();
    EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(VirtualPortDirectory::Path(), (root_ / "hdmi-matrix" / "ports").string());
}

TEST_F(PortFolders, ResolveNames)
{
    Publish("ttySIM3", "/dev/null");
    EXPECT_EQ(VirtualPortDirectory::Resolve("null"), "/dev/null");  // /dev wins when it exists
    EXPECT_EQ(VirtualPortDirectory::Resolve("ttySIM3"), VirtualPortDirectory::Path() + "/ttySIM3");
    EXPECT_EQ(VirtualPortDirectory::Resolve("/tmp/some/pty"), "/tmp/some/pty");
    EXPECT_EQ(VirtualPortDirectory::Resolve("ttyNOPE"), "/dev/ttyNOPE");
}

// Every name the list shows opens exactly the port the list shows; a name /dev
// has opens /dev's entry, so a port published under it is not listed.
TEST_F(PortFolders, ListedNamesResolveToWhatTheListShows)
{
    const struct {
        const char* name;
        bool listed;
    } cases[] = {
        {"ttySIM3", true}, {"null", false}, {"ptmx", false}, {"tty", false}, {"pts", false}, {"ttyDESK", true},
    };
    for (const auto& c : cases)
        Publish(c.name, "/dev/null");

    LinuxSerialPortMap map((root_ / "sys").string());
    ASSERT_TRUE(map.Open());
    std::size_t count = 0, longest = 0;
    ASSERT_TRUE(map.QueryInfo(count, longest));
    std::vector<std::string> listed;
    for (std::size_t i = 0; i < count; ++i) {
        std::string where, port;
        ASSERT_EQ(map.EntryName(i, longest + 1, where), SerialPortMap::EntryResult::Ok);
        ASSERT_TRUE(map.EntryValue(i, 256, port));
        EXPECT_EQ(VirtualPortDirectory::Resolve(port), where) << port;
        listed.push_back(port);
    }
    for (const auto& c : cases) {
        const bool shown = std::find(listed.begin(), listed.end(), c.name) != listed.end();
        EXPECT_EQ(shown, c.listed) << c.name;
        EXPECT_EQ(VirtualPortDirectory::Resolve(c.name),
                  c.listed ? VirtualPortDirectory::Path() + "/" + c.name : std::string("/dev/") + c.name)
            << c.name;
    }
}

}  // namespace
