/*
 * Checks which serial ports are listed, in which order, and which path a port name opens, against
 * a private runtime folder and a fake tty tree. The fixtures build the folders, publish a port as
 * a symbolic link in a port folder, and read the list back through the map's open, query,
 * enumerate and close calls. In that list an entry's name is the path and its value the port's
 * short name. A link with no lock file beside it counts as live, so most tests publish with a bare
 * link to /dev/null. The later fixture adds the system-wide folder, where owners and modes decide
 * whether a port is listed.
 */
#include "LinuxSerialPortMap.h"
#include "PtyPort.h"
#include "RuntimeFolder.h"
#include "VirtualPortDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A private runtime folder and a fake /sys/class/tty for one test.
class PortFolders : public ::testing::Test {
protected:
    // The tree starts empty but present: a map over an empty folder opens and lists nothing, while
    // a missing folder fails to open.
    void SetUp() override { fs::create_directories(root_ / "sys"); }

    // Without a type argument no type file is written, which is how the USB and ACM entries below
    // look; they are listed all the same.
    void AddTty(const std::string& name, bool withDevice, const char* type = nullptr)
    {
        fs::create_directories(root_ / "sys" / name);
        if (withDevice)
            fs::create_directories(root_ / "sys" / name / "device");
        if (type != nullptr)
            std::ofstream(root_ / "sys" / name / "type") << type << "\n";
    }

    // A target that does not exist still gives a link, which is how a dead port is made. The
    // assertion ends only this helper, not the test that called it.
    void Publish(const std::string& name, const fs::path& target)
    {
        ASSERT_TRUE(VirtualPortDirectory::Ensure());
        fs::create_symlink(target, fs::path(VirtualPortDirectory::Path()) / name);
    }

    // Returns the short names in list order and checks the enumeration on the way: each index
    // below count must give an entry, and index count itself must report the end.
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

// Of the ten entries six remain. tty0 has no device folder, ttyS1 has type 0, console is left out
// although it has a device, and ttySIM2 points nowhere. Natural order compares the digits as a
// number, so ttyUSB9 precedes ttyUSB10, where plain text order would swap them.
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
    // An flock belongs to the open file description, so a check that opens the lock file again
    // conflicts with this one even inside the same process.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::ofstream(folder + "/.ttySIM1.lock");  // left behind by a killed publisher

    EXPECT_EQ(VirtualPortDirectory::LivePorts(), std::vector<std::string>{"ttySIM0"});
    ::close(held);
    // Closing the descriptor drops the lock but leaves the lock file, so ttySIM0 is now in the
    // state ttySIM1 was in from the start: a lock file that nobody holds.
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
    // Loosened only after the link is in place, so the folder's mode is the one thing that can
    // hide the port. The list then opens normally and is empty, and the name falls back to its
    // /dev path.
    fs::permissions(VirtualPortDirectory::Path(), fs::perms::all);
    EXPECT_FALSE(VirtualPortDirectory::IsTrusted());
    EXPECT_TRUE(Values().empty());
    EXPECT_EQ(VirtualPortDirectory::Resolve("ttySIM0"), "/dev/ttySIM0");
}

TEST_F(PortFolders, EnsureMakesPrivateFolders)
{
    ASSERT_TRUE(VirtualPortDirectory::Ensure());
    // The mask keeps the nine read, write and execute bits, so a set-group-ID or sticky bit does
    // not upset the comparison.
    const auto perms = fs::status(VirtualPortDirectory::Path()).permissions();
    EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(VirtualPortDirectory::Path(), (root_ / "hdmi-matrix" / "ports").string());
}

// Covers the order of the lookup: an existing /dev entry, then a published port, then /dev again
// for a name found nowhere. A full path comes back unchanged.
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
    // The test relies on /dev having null, ptmx, tty and pts and not having ttySIM3 or ttyDESK.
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
    // The loop above sees only what was listed; this one also catches a port that is missing from
    // the list, and checks what the unlisted names open.
    for (const auto& c : cases) {
        const bool shown = std::find(listed.begin(), listed.end(), c.name) != listed.end();
        EXPECT_EQ(shown, c.listed) << c.name;
        EXPECT_EQ(VirtualPortDirectory::Resolve(c.name),
                  c.listed ? VirtualPortDirectory::Path() + "/" + c.name : std::string("/dev/") + c.name)
            << c.name;
    }
}

}  // namespace

// The system's port folder as the system unit leaves it: /run/hdmi-matrix
// (root's, 0755) holding ports (the service user's, 0750).
class SystemPortFolder : public PortFolders {
protected:
    using Scope = VirtualPortDirectory::Scope;

    fs::path Ports() const { return runtime_.SystemPorts(); }

    void MakeFolder()
    {
        // Removing the parent gives each case a fresh start. Where a case turned the parent into a
        // link, only the link goes and system.real stays behind, so a second such case in the same
        // test would find that name taken.
        fs::remove_all(Ports().parent_path());
        fs::create_directories(Ports());
        // Modes are set explicitly because the umask limits what create_directories gives.
        fs::permissions(Ports().parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                                   | fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(Ports(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }

    static bool Chown(const fs::path& path, uid_t owner)
    {
        // lchown changes the link itself; chown would follow it and change the owner of /dev/null.
        // A group of -1 leaves the group as it is.
        return ::lchown(path.c_str(), owner, static_cast<gid_t>(-1)) == 0;
    }

    static constexpr uid_t kNobody = 65534;
};

// Refused where someone other than root, the user or the folder's owner could
// have put the link there, or where it is no port.
TEST_F(SystemPortFolder, ListedOnlyWhenNoOtherAccountCouldHavePlantedThePort)
{
    // Makes a change for the table below; perms is captured by value because the returned function
    // outlives this call.
    const auto Mode = [](fs::perms perms) { return [perms](const fs::path& ports) { fs::permissions(ports, perms); }; };
    // Leaves the content reachable under the old path, so that being a link is the only
    // difference. The link's target is relative: ports points to ports.real beside it.
    const auto MoveBehindLink = [](const fs::path& folder) {
        fs::rename(folder, folder.string() + ".real");
        fs::create_directory_symlink(folder.filename().string() + ".real", folder);
    };
    // This is 0775, one step from the 0750 the unit leaves: the group's write bit alone must be
    // enough for a refusal.
    const auto loose = fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec;
    const struct {
        const char* what;
        std::function<void(const fs::path& ports)> change;
        bool trusted;  // the folder
        bool listed;   // its port
        bool needsRoot = false;
    } cases[] = {
        {"as the unit makes it", [](const fs::path&) {}, true, true},
        {"the folder missing", [](const fs::path& ports) { fs::remove_all(ports); }, false, false},
        {"the group can write", Mode(loose), false, false},
        {"others can write", Mode(fs::perms::owner_all | fs::perms::others_all), false, false},
        {"others can write the parent", [](const fs::path& ports) { fs::permissions(ports.parent_path(), fs::perms::all); },
         false, false},
        {"the folder is a link", MoveBehindLink, false, false},
        {"the parent is a link", [&](const fs::path& ports) { MoveBehindLink(ports.parent_path()); }, false, false},
        {"the link points at a file",
         [](const fs::path& ports) {
             fs::remove(ports / "ttyHUB0");
             std::ofstream(ports / "file");
             fs::create_symlink(ports / "file", ports / "ttyHUB0");
         },
         true, false},
        {"the link is another account's", [](const fs::path& ports) { ASSERT_TRUE(Chown(ports / "ttyHUB0", kNobody)); },
         true, false, true},
        {"the parent is another account's", [](const fs::path& ports) { ASSERT_TRUE(Chown(ports.parent_path(), kNobody)); },
         false, false, true},
        {"the folder and link are the service user's",
         [](const fs::path& ports) { ASSERT_TRUE(Chown(ports, kNobody) && Chown(ports / "ttyHUB0", kNobody)); }, true, true,
         true},
    };
    // The order matters: a good folder with a good port first, then the one change. No user folder
    // exists here, so what LivePorts returns can come only from the system folder.
    for (const auto& c : cases) {
        if (c.needsRoot && ::geteuid() != 0)
            continue;  // only root can give a file away
        MakeFolder();
        fs::create_symlink("/dev/null", Ports() / "ttyHUB0");
        c.change(Ports());
        EXPECT_EQ(VirtualPortDirectory::IsTrusted(Scope::System), c.trusted) << c.what;
        EXPECT_EQ(VirtualPortDirectory::LivePorts(), c.listed ? std::vector<std::string>{"ttyHUB0"} : std::vector<std::string>{})
            << c.what;
        EXPECT_EQ(VirtualPortDirectory::Resolve("ttyHUB0"), c.listed ? (Ports() / "ttyHUB0").string() : "/dev/ttyHUB0")
            << c.what;
    }
}

// Sorting is done within each folder, not across them: ttySIM0 of the user precedes ttyHUB1 of the
// system. ttyHUB0 is in both folders but listed once, and opens the user's link.
TEST_F(SystemPortFolder, UserPortsComeFirstAndWinANameInBoth)
{
    MakeFolder();
    for (const char* name : {"ttyHUB1", "ttyHUB0"})
        fs::create_symlink("/dev/null", Ports() / name);
    Publish("ttyHUB0", "/dev/null");
    Publish("ttySIM0", "/dev/null");
    AddTty("ttyS0", true, "4");

    EXPECT_EQ(Values(), (std::vector<std::string>{"ttyHUB0", "ttySIM0", "ttyHUB1", "ttyS0"}));
    EXPECT_EQ(VirtualPortDirectory::Resolve("ttyHUB0"), VirtualPortDirectory::Path() + "/ttyHUB0");
    EXPECT_EQ(VirtualPortDirectory::Resolve("ttyHUB1"), (Ports() / "ttyHUB1").string());
}

// The hub run as a system service publishes its port there, for the folder's
// group (dialout) as a serial device is; only in a folder of its own.
TEST_F(SystemPortFolder, PublisherSharesTheTerminalWithTheFoldersGroup)
{
    PtyPort port(Scope::System);
    std::string error;
    // The fixture does not make the system folder, and the port must refuse instead of making it.
    // The same object is opened again below, so a failed open must leave it usable.
    EXPECT_FALSE(port.Open("ttyHUB0", 115200, &error, "ttyHUB"));
    EXPECT_EQ(error, "the system's port folder " + Ports().string()
                         + " is missing, not this user's or open to others (the system unit makes it)");

    MakeFolder();
    // With an empty name the port picks one from the prefix; in an empty folder that is ttyHUB0.
    ASSERT_TRUE(port.Open("", 115200, &error, "ttyHUB")) << error;
    EXPECT_EQ(port.LinkPath(), (Ports() / "ttyHUB0").string());
    EXPECT_EQ(fs::read_symlink(Ports() / "ttyHUB0"), port.SlavePath());
    EXPECT_EQ(VirtualPortDirectory::LivePorts(), std::vector<std::string>{"ttyHUB0"});
    struct stat folder {}, terminal {};
    ASSERT_EQ(::stat(Ports().c_str(), &folder), 0);
    ASSERT_EQ(::stat(port.SlavePath().c_str(), &terminal), 0);
    EXPECT_EQ(terminal.st_gid, folder.st_gid);
    // The mask drops the file type and keeps the permission and special bits, so the mode must be
    // exactly 0660.
    EXPECT_EQ(terminal.st_mode & 07777, 0660u);
    EXPECT_FALSE(fs::exists(VirtualPortDirectory::Path())) << "nothing in the per-user folder";

    port.Close();
    // is_empty counts hidden files too, so a leftover .ttyHUB0.lock would fail here.
    EXPECT_TRUE(fs::is_empty(Ports())) << "the link and its lock go";
}
