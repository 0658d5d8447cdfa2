#include "LinuxSerialPortMap.h"
#include "VirtualPortDirectory.h"

#include <gtest/gtest.h>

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
    void SetUp() override
    {
        root_ = fs::temp_directory_path() / ("quil-ports-" + std::to_string(::getpid()) + "-"
                                            + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "sys");
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all);
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        oldRuntime_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    }

    void TearDown() override
    {
        if (oldRuntime_)
            ::setenv("XDG_RUNTIME_DIR", oldRuntime_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(root_);
    }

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

    fs::path root_;
    std::optional<std::string> oldRuntime_;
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
    EXPECT_EQ(VirtualPortDirectory::Path(), (root_ / "run" / "hdmi-matrix" / "ports").string());
}

TEST_F(PortFolders, ResolveNames)
{
    Publish("ttySIM3", "/dev/null");
    EXPECT_EQ(VirtualPortDirectory::Resolve("null"), "/dev/null");  // /dev wins when it exists
    EXPECT_EQ(VirtualPortDirectory::Resolve("ttySIM3"), VirtualPortDirectory::Path() + "/ttySIM3");
    EXPECT_EQ(VirtualPortDirectory::Resolve("/tmp/some/pty"), "/tmp/some/pty");
    EXPECT_EQ(VirtualPortDirectory::Resolve("ttyNOPE"), "/dev/ttyNOPE");
}

}  // namespace
