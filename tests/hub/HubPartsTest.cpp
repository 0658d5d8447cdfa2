// The hub's parts on their own: the fewest commands for a preset, the access
// rules, the configuration file's atomic writes, and the status object the
// state is built from.
#include "AccessPolicy.h"
#include "ConfigFile.h"
#include "ConfigLock.h"
#include "ConnectionLimits.h"
#include "HubEvents.h"
#include "HubOptions.h"
#include "HubState.h"
#include "HubLog.h"
#include "HubToken.h"
#include "PresetPlanner.h"
#include "StatusReport.h"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Strings = std::vector<std::string>;
using Routes = std::array<std::optional<int>, 8>;

// Presets and the tables below number inputs from 1, while a snapshot stores them from 0, so each
// value drops by one here: input 3 is stored as 2. An input of 0 would wrap to 255, so callers
// pass 1 to 8.
DeviceSnapshot Routed(std::array<std::uint8_t, 8> inputs)
{
    DeviceSnapshot snapshot;
    for (std::size_t out = 0; out < 8; ++out)
        snapshot.routing[out] = static_cast<std::uint8_t>(inputs[out] - 1);
    return snapshot;
}

// The planner weighs one command per changed output against sending all outputs to one input and
// then putting right those that should differ. Each row gives the routing now, the routing wanted
// and the exact commands in order, so a plan of equal length in another order fails too.
TEST(PresetPlanner, SendsTheFewestCommands)
{
    // In the expected commands the first number 04 addresses all outputs, while 00, 01, 11, 13 and
    // 14 address outputs 1, 2, 5, 7 and 8. The second number is the input counted from 0. In the
    // last row, single commands would take six; sending all to input 4 takes one, plus two to give
    // outputs 1 and 7 back their inputs 5 and 1, which makes three.
    const struct {
        const char* title;
        std::array<std::uint8_t, 8> now;
        Routes wanted;
        Strings commands;
    } cases[] = {
        {"nothing to do", {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, {}},
        {"one output", {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 7, 6, 7, 8}, {"@T 11 06 !"}},
        {"all to one", {1, 2, 3, 4, 5, 6, 7, 8}, {3, 3, 3, 3, 3, 3, 3, 3}, {"@T 04 02 !"}},
        {"all but one", {1, 2, 3, 4, 5, 6, 7, 8}, {3, 3, 3, 3, 3, 3, 3, 1}, {"@T 04 02 !", "@T 14 00 !"}},
        {"two changes stay two", {1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 1, 1, 1, 1, 1, 1}, {"@T 00 01 !", "@T 01 01 !"}},
        {"half to one", {1, 2, 1, 2, 1, 2, 1, 2}, {1, 1, 1, 1, 1, 1, 1, 1}, {"@T 04 00 !"}},
        {"a tie goes to the single commands", {3, 3, 3, 3, 3, 3, 1, 2}, {3, 3, 3, 3, 3, 3, 3, 1},
         {"@T 13 02 !", "@T 14 00 !"}},
        {"left-alone outputs count as they are", {5, 5, 5, 5, 5, 5, 1, 2}, {std::nullopt, 4, 4, 4, 4, 4, std::nullopt, 4},
         {"@T 04 03 !", "@T 00 04 !", "@T 13 00 !"}},
    };
    for (const auto& c : cases) {
        Preset preset;
        preset.routing = c.wanted;
        EXPECT_EQ(PresetPlanner::Commands(preset, Routed(c.now)), c.commands) << c.title;
    }
}

// The preset names two EDID entries and no routes. Entry 0 already matches the device and yields
// nothing, so the single command comes from entry 4; outputs and inputs the preset leaves unset
// add no commands.
TEST(PresetPlanner, SendsOnlyTheEdidThatDiffers)
{
    DeviceSnapshot state = Routed({1, 2, 3, 4, 5, 6, 7, 8});
    state.edid.fill({2, 0x02});
    Preset preset;
    preset.edid[0] = EdidEntry{2, 0x02};
    preset.edid[4] = EdidEntry{0, 0x80};
    EXPECT_EQ(PresetPlanner::Commands(preset, state), (Strings{"@T 15 00 80 !"}));
}

// The hub builds the status object from the report's values; it must be the
// object hdmi-matrix status --json prints, key for key and in its order, as
// the hub serves it.
TEST(HubState, StatusIsTheToolsJsonObject)
{
    // Each case changes a default snapshot through a function, so it names just the fields that
    // matter and the rest stay as a new snapshot has them.
    struct Case {
        const char* title;
        std::function<void(DeviceSnapshot&)> state;
        PowerState power;
    };
    const Case cases[] = {
        {"as first read", [](DeviceSnapshot&) {}, PowerState::Unknown},
        {"set up",
         [](DeviceSnapshot& s) {
             // 0xC7 lies far outside the eight inputs, so both builders must treat an impossible
             // route alike.
             s.routing = {0xC7, 6, 5, 4, 3, 2, 1, 0};
             s.edid[0] = {3, 0x41};
             s.edid[7] = {11, 0x07};
             s.net.dhcp = 1;
             s.net.ip = {10, 0, 0, 7};
             s.net.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
             // The quote, the backslash and the control bytes all need care in JSON text. The
             // standby case's name is not valid UTF-8, so there both sides must also agree on how
             // such bytes are turned into text.
             s.name.Assign("Hall \"A\"\\\x01\x7F end");
         },
         PowerState::On},
        {"in standby", [](DeviceSnapshot& s) { s.name.Assign("\xC4\xE3\xBA\xC3"); }, PowerState::Off},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        DeviceSnapshot snapshot;
        c.state(snapshot);
        const HubState::json status = HubState::Status(snapshot, c.power);
        // Parsing the printed text first proves that the tool's output is well-formed JSON, and
        // lets the two be compared as values without regard to white space.
        const auto printed = HubState::json::parse(StatusReport::Json(snapshot, c.power));
        EXPECT_EQ(status, printed);
        // Equal values are not enough: the serialized text has to match as well, since that is
        // what a client receives.
        EXPECT_EQ(HubState::Dump(status), HubState::Dump(printed));
    }
}

// A refusal of 403 means the host or origin is wrong, and 401 means both passed but the token is
// missing. The order matters: a request with a foreign host gets 403 even from a policy that also
// wants a token.
TEST(AccessPolicy, TakesOnlyItsOwnHostAndOrigin)
{
    const AccessPolicy loopback(std::nullopt, "matrixbox");
    // Turns the optional refusal into one number, with 200 for a request the policy lets through.
    // The port is fixed at 8787 and no credential is given, so a policy built with a token can
    // answer no better than 401 here.
    const auto check = [&](const AccessPolicy& policy, std::optional<std::string> host, std::optional<std::string> origin,
                           std::string address = "127.0.0.1", bool isLoopback = true) {
        AccessRequest request{address, 8787, isLoopback, std::move(host), std::move(origin), std::nullopt};
        const auto refusal = policy.Check(request);
        return refusal ? refusal->status : 200;
    };
    EXPECT_EQ(check(loopback, "127.0.0.1:8787", std::nullopt), 200);
    EXPECT_EQ(check(loopback, "localhost:8787", "http://localhost:8787"), 200);
    EXPECT_EQ(check(loopback, "LOCALHOST:8787", std::nullopt), 200);
    EXPECT_EQ(check(loopback, "[::1]:8787", std::nullopt, "::1"), 200);
    EXPECT_EQ(check(loopback, std::nullopt, std::nullopt), 403);
    // The host must carry the port the hub listens on; the bare address does not match.
    EXPECT_EQ(check(loopback, "127.0.0.1", std::nullopt), 403);
    EXPECT_EQ(check(loopback, "rebound.example:8787", std::nullopt), 403);
    EXPECT_EQ(check(loopback, "matrixbox:8787", std::nullopt), 403);  // a loopback hub is not reached by name
    // An origin has to match in scheme and port as well as in host: https in place of http is
    // refused here, and port 8788 in place of 8787 on the next line.
    EXPECT_EQ(check(loopback, "127.0.0.1:8787", "https://127.0.0.1:8787"), 403);
    EXPECT_EQ(check(loopback, "127.0.0.1:8787", "http://127.0.0.1:8788"), 403);
    const AccessPolicy network(std::string(64, 'a'), "matrixbox");
    // Reaching 401 shows that the host was accepted, since a wrong one would have ended in 403.
    // The next line adds that case is ignored and that the name with .local after it counts as the
    // hub's own.
    EXPECT_EQ(check(network, "matrixbox:8787", std::nullopt, "192.0.2.7", false), 401);
    EXPECT_EQ(check(network, "MatrixBox.local:8787", std::nullopt, "192.0.2.7", false), 401);
    // The name localhost is valid on a loopback connection alone; from another address it is
    // refused before the token is looked at.
    EXPECT_EQ(check(network, "localhost:8787", std::nullopt, "192.0.2.7", false), 403);
    // A hub that listens beyond loopback is its own name on a loopback connection too.
    EXPECT_EQ(check(network, "matrixbox:8787", std::nullopt), 401);
    // Names given with --allow-host, on any connection.
    const AccessPolicy alias(std::nullopt, "matrixbox", {"Matrix.Example.lan", "[fd00::7]"});
    EXPECT_EQ(check(alias, "matrix.example.lan:8787", std::nullopt), 200);
    EXPECT_EQ(check(alias, "[fd00::7]:8787", "http://[fd00::7]:8787"), 200);
    // An allowed name matches as a whole, so the parent domain of matrix.example.lan gains nothing
    // from it.
    EXPECT_EQ(check(alias, "example.lan:8787", std::nullopt), 403);
}

// The steps build on each other, so the order of calls is part of the test. A new connection waits
// from the moment it is admitted; only a waiting one can be evicted, and a busy one has to be left
// alone even if that means refusing the newcomer.
TEST(ConnectionLimits, AConnectionWaitingLongestGivesWayAtACap)
{
    // Four in all, two from one address, one of the four kept for loopback.
    ConnectionLimits limits({4, 2, 1});
    using A = ConnectionLimits::Admission;
    // Folds the result into a pair for comparison. Ids start at 1, so a second value of 0 means
    // that nobody was evicted.
    const auto admit = [&](std::uint64_t id, const char* address, bool loopback = false) {
        const A a = limits.Admit(id, address, loopback);
        return std::pair{a.admitted, a.evicted.value_or(0)};
    };
    EXPECT_EQ(admit(1, "192.0.2.1"), std::pair(true, std::uint64_t{0}));
    EXPECT_EQ(admit(2, "192.0.2.1"), std::pair(true, std::uint64_t{0}));
    EXPECT_EQ(admit(3, "192.0.2.1"), std::pair(true, std::uint64_t{1})) << "the address's own idle one gives way";
    limits.SetWaiting(2, false);
    limits.SetWaiting(3, false);
    EXPECT_EQ(admit(4, "192.0.2.1"), std::pair(false, std::uint64_t{0})) << "both of the address's are busy";
    EXPECT_EQ(admit(5, "192.0.2.2"), std::pair(true, std::uint64_t{0}));
    // Connections 2, 3 and 5 fill the three places open to other addresses (four less the one
    // reserved). With 2 and 3 busy, 5 is the one that can go, although the total is still below
    // four.
    EXPECT_EQ(admit(6, "192.0.2.3"), std::pair(true, std::uint64_t{5})) << "beyond loopback, three at most";
    EXPECT_EQ(admit(7, "127.0.0.1", true), std::pair(true, std::uint64_t{0})) << "the reserve";
    // Now 2, 3, 6 and 7 fill all four places. Of the two that wait, 6 came before 7, so it goes.
    EXPECT_EQ(admit(8, "127.0.0.1", true), std::pair(true, std::uint64_t{6})) << "the one waiting longest in all";
    EXPECT_EQ(limits.Count(), 4u);
    limits.SetWaiting(7, false);
    limits.SetWaiting(8, false);
    // Connections 2, 3, 7 and 8 hold the four places and none waits, so there is nothing to evict.
    EXPECT_EQ(admit(9, "192.0.2.4"), std::pair(false, std::uint64_t{0})) << "every one is busy";
    // A busy one that waits again (a keep-alive after its answer) is the newest to wait.
    limits.SetWaiting(3, true);
    limits.SetWaiting(2, true);
    EXPECT_EQ(admit(10, "127.0.0.2", true), std::pair(true, std::uint64_t{3}));
    limits.Remove(2);
    limits.Remove(10);
    EXPECT_EQ(limits.Count(), 2u);
    EXPECT_EQ(admit(11, "192.0.2.1"), std::pair(true, std::uint64_t{0}));
}

// The near misses differ in length by one character or in the last character alone, so a
// comparison that stops at the shorter string or leaves out the end would fail.
TEST(HubToken, ComparesWholeTokens)
{
    const std::string token(64, 'c');
    EXPECT_TRUE(HubToken::Matches(token, token));
    EXPECT_FALSE(HubToken::Matches(token.substr(0, 63), token));
    EXPECT_FALSE(HubToken::Matches(token + "c", token));
    EXPECT_FALSE(HubToken::Matches("", token));
    EXPECT_FALSE(HubToken::Matches(std::string(63, 'c') + "d", token));
}

// The system unit's command line: --share-system before the options of /etc/default.
TEST(HubOptions, ShareSystemPublishesInTheSystemsFolder)
{
    const ParsedHubOptions system = HubOptionsParser::Parse({"--share-system", "--port", "ttyUSB0"}, std::nullopt);
    // Stops the test if parsing failed, because the next line dereferences the options; the
    // parser's error text then says why.
    ASSERT_TRUE(system.options) << system.error;
    EXPECT_TRUE(system.options->shareSystem);
    const ParsedHubOptions user = HubOptionsParser::Parse({"--port", "ttyUSB0"}, std::nullopt);
    ASSERT_TRUE(user.options) << user.error;
    EXPECT_FALSE(user.options->shareSystem);
    // An empty /etc/default leaves the port unnamed: bad usage, which the unit does not restart.
    EXPECT_FALSE(HubOptionsParser::Parse({"--share-system"}, std::nullopt).options);
}

// Names as a Host header gives them: an IPv6 address in brackets, kept as given.
TEST(HubOptions, AllowHostTakesNamesAndBracketedAddresses)
{
    // The option may be repeated, and the names are collected in the order given.
    const ParsedHubOptions parsed = HubOptionsParser::Parse(
        {"--port", "ttyUSB0", "--allow-host", "[fe80::1]", "--allow-host", "matrix.example.lan"}, std::nullopt);
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->allowHosts, (std::vector<std::string>{"[fe80::1]", "matrix.example.lan"}));
    // Left out or empty brackets, a slash, and a port after the address are each refused. The
    // whole message is compared, so the bad value must be quoted in it unchanged.
    for (const char* bad : {"fe80::1", "[]", "a/b", "[fe80::1]:80"})
        EXPECT_EQ(HubOptionsParser::Parse({"--port", "ttyUSB0", "--allow-host", bad}, std::nullopt).error,
                  std::string("'--allow-host' takes a host name or address, such as matrix.example.lan, not '") + bad
                      + "'")
            << bad;
}

TEST(HubOptions, ShareCountNamesHowManyPortsShareTheLine)
{
    const ParsedHubOptions one = HubOptionsParser::Parse({"--port", "ttyUSB0"}, std::nullopt);
    ASSERT_TRUE(one.options) << one.error;
    EXPECT_EQ(one.options->shareCount, 1u);
    const ParsedHubOptions four = HubOptionsParser::Parse({"--port", "ttyUSB0", "--share-count", "4"}, std::nullopt);
    ASSERT_TRUE(four.options) << four.error;
    EXPECT_EQ(four.options->shareCount, 4u);
    const ParsedHubOptions named = HubOptionsParser::Parse({"--port", "ttyUSB0", "--share", "ttyMINE", "--share-count", "1"}, std::nullopt);
    ASSERT_TRUE(named.options) << named.error;
    EXPECT_EQ(named.options->shareName, "ttyMINE");
    // Both ends of the range are tried from outside, 0 and 5. "04" is refused although its value
    // would fit, so the text must be a plain digit and not merely convert to a number from 1 to 4.
    for (const char* bad : {"0", "5", "-1", "04", "1.5", ""})
        EXPECT_EQ(HubOptionsParser::Parse({"--port", "ttyUSB0", "--share-count", bad}, std::nullopt).error,
                  std::string("'--share-count' takes 1 to 4 ports, not '") + bad + "'");
}

TEST(ConfigFile, WritesAtomicallyAndReadsBack)
{
    // The process id keeps runs at the same time apart, and clearing the folder first removes what
    // an earlier run with the same id may have left.
    const auto folder = std::filesystem::temp_directory_path() / ("hub-config-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    // Neither the folder nor "deep" exists yet, so Save has to create the whole path.
    const ConfigFile file((folder / "deep" / "hub.json").string());
    std::string error;
    HubConfig config;
    config.labels.inputs[0] = "Blu-ray";
    config.presets["a"].routing[0] = 3;
    ASSERT_TRUE(file.Save(config, error)) << error;
    EXPECT_EQ(file.Load(error), config);
    // Nothing but the file is left in its folder: no temporary beside it.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder / "deep"))
        ++entries;
    EXPECT_EQ(entries, 1u);
    // The file may be read and written by its owner alone (mode 0600), whatever umask the test
    // runs under.
    EXPECT_EQ(std::filesystem::status(folder / "deep" / "hub.json").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // A folder it cannot write to leaves the old file as it was.
    std::filesystem::remove(folder / "deep" / "hub.json");
    // A directory in the file's place makes the final replacement fail. Unlike taking away write
    // permission, this also works when the tests run as root.
    std::filesystem::create_directory(folder / "deep" / "hub.json");
    EXPECT_FALSE(file.Save(config, error));
    EXPECT_NE(error.find("cannot replace"), std::string::npos) << error;
    std::filesystem::remove_all(folder);
    EXPECT_EQ(file.Load(error), HubConfig{});  // no file: an empty configuration
}

// What a crash in the middle of a write leaves is cleared at the next start;
// a file the hub would replace wrongly is refused, not read.
TEST(ConfigFile, RemovesLeftoversAndRefusesWhatItMustNotReplace)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("hub-config-odd-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const ConfigFile file((folder / "hub.json").string());
    for (const char* name : {"hub.json.a1B2c3", "hub.json.XXXXXX", "hub.json.zz9", "other.json.a1B2c3", "hub.json"})
        std::ofstream(folder / name) << "{}";
    // Of the five files, the two with "hub.json." and six more characters count as temporaries.
    // The suffix "zz9" is too short, "other.json.a1B2c3" belongs to another file, and hub.json
    // itself must stay.
    EXPECT_EQ(file.RemoveLeftovers(), 2u);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder))
        left.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before comparing.
    std::ranges::sort(left);
    EXPECT_EQ(left, (Strings{"hub.json", "hub.json.zz9", "other.json.a1B2c3"}));

    std::string error;
    fs::remove(folder / "hub.json");
    // The link leads to an existing file holding valid JSON, so the refusal can come from nothing
    // but the link itself.
    fs::create_symlink(folder / "other.json.a1B2c3", folder / "hub.json");
    EXPECT_FALSE(file.Load(error));
    EXPECT_NE(error.find("hub.json: is a symbolic link"), std::string::npos) << error;
    // Removing a symbolic link takes away the link and not its target; the path must be free or
    // mkfifo would fail.
    fs::remove(folder / "hub.json");
    ASSERT_EQ(::mkfifo((folder / "hub.json").c_str(), 0600), 0);
    EXPECT_FALSE(file.Load(error));  // at once: a FIFO without a writer does not hold the start
    EXPECT_NE(error.find("hub.json: is not a regular file"), std::string::npos) << error;
    fs::remove(folder / "hub.json");
    std::ofstream(folder / "hub.json") << "{}";
    // Giving a file to another user normally takes root, so this part is skipped in an ordinary
    // run, and also where chown fails.
    if (::geteuid() == 0 && ::chown((folder / "hub.json").c_str(), 4242, 4242) == 0) {
        EXPECT_FALSE(file.Load(error));
        EXPECT_NE(error.find("hub.json: belongs to another user (uid 4242)"), std::string::npos) << error;
    }
    fs::remove_all(folder);
}

// A file cut short by a NUL byte (a crash, a disk fault) is refused, not read up to it.
TEST(ConfigFile, RefusesAFileWithANulByte)
{
    const auto folder = std::filesystem::temp_directory_path() / ("hub-config-nul-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The length of 10 is needed: without it the string would end at the NUL and the file would
    // hold just "{}", which is valid JSON. The NUL is the third byte, hence 1:3 in the message.
    std::ofstream(folder / "hub.json", std::ios::binary) << std::string("{}\0garbage", 10);
    std::string error;
    EXPECT_FALSE(ConfigFile((folder / "hub.json").string()).Load(error));
    EXPECT_EQ(error, (folder / "hub.json").string() + ":1:3: does not parse as JSON: holds a NUL byte");
    std::filesystem::remove_all(folder);
}

// One holder at a time, until it lets go; a lock file it cannot make is not "busy".
TEST(ConfigLock, OneHubPerFile)
{
    const auto folder = std::filesystem::temp_directory_path() / ("hub-config-lock-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "hub.json").string();
    std::string error;
    // Starts as true so that the check after the first Take proves that success clears it.
    bool busy = true;
    std::optional<ConfigLock> first = ConfigLock::Take(path, error, busy);
    ASSERT_TRUE(first) << error;
    EXPECT_FALSE(busy);
    // The second attempt comes from the same process and must still fail. A lock owned by the
    // process as a whole, as fcntl record locks are, would not by itself refuse it.
    EXPECT_FALSE(ConfigLock::Take(path, error, busy));
    EXPECT_TRUE(busy);
    EXPECT_EQ(error, "another hub is running on " + path + " (it holds " + path + ".lock)");
    // Another file has its own lock, so holding the first does not get in the way. The temporary
    // result lets go at the end of the statement.
    EXPECT_TRUE(ConfigLock::Take((folder / "other.json").string(), error, busy)) << error;
    first.reset();
    EXPECT_TRUE(ConfigLock::Take(path, error, busy)) << error;
    EXPECT_FALSE(ConfigLock::Take((folder / "missing" / "hub.json").string(), error, busy));
    EXPECT_FALSE(busy);
    std::filesystem::remove_all(folder);
}

TEST(HubLog, ALineSaidAgainAndAgainIsWrittenOnlyAFewTimes)
{
    std::vector<std::string> lines;
    HubLog::SetSink([&](const std::string& line) { lines.push_back(line); });
    for (int i = 0; i < 3000; ++i)
        HubLog::Line("api: GET /api/state from 192.0.2.9: 401");
    HubLog::Line("api: GET /api/state from 192.0.2.9: 200");
    // The sink refers to the local vector, so it is taken out before the vector goes away and
    // before an assertion can leave the test early.
    HubLog::SetSink(nullptr);
    // The repeated line appears kRepeatBurst times and the different one adds one more: a new text
    // is not held back by the count of the old. Asserting the size also keeps front and back from
    // being called on an empty vector.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(HubLog::kRepeatBurst) + 1);
    EXPECT_EQ(lines.front(), "hdmi-matrix-hub: api: GET /api/state from 192.0.2.9: 401");
    EXPECT_EQ(lines.back(), "hdmi-matrix-hub: api: GET /api/state from 192.0.2.9: 200");
}

// Link changes may come from another thread and are posted to the loop, several at once being
// merged into one. Configuration changes reach the listeners during the call itself, which is why
// no poll stands between ConfigChanged and the check.
TEST(HubEvents, ListenersHearOnTheLoopAndABurstOfLinkChangesOnce)
{
    boost::asio::io_context loop;
    HubEvents events(loop);
    std::vector<std::pair<char, HubEvents::Change>> heard;
    std::vector<std::thread::id> threads;
    std::uint64_t second = 0;
    bool forgetSecond = false;
    events.Listen([&](HubEvents::Change change) {
        heard.emplace_back('a', change);
        // The id is read when the handler runs, by which time the second listener has registered
        // and set it.
        if (forgetSecond)
            events.Forget(second);
        threads.push_back(std::this_thread::get_id());
    });
    second = events.Listen([&](HubEvents::Change change) { heard.emplace_back('b', change); });

    std::thread link([&] {
        for (int i = 0; i < 3; ++i)
            events.LinkChanged();
    });
    // Joining before the vector is read makes sure that all three calls are over and that nothing
    // else touches it.
    link.join();
    EXPECT_TRUE(heard.empty()) << "link changes are heard on the loop, not on the link's thread";
    loop.poll();
    events.ConfigChanged();
    using C = HubEvents::Change;
    // Three link changes were reported but each listener hears one, in the order of registration,
    // followed by the configuration change.
    EXPECT_EQ(heard, (std::vector<std::pair<char, C>>{{'a', C::Link}, {'b', C::Link}, {'a', C::Config}, {'b', C::Config}}));
    EXPECT_EQ(threads, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
    threads.clear();

    // A change after the handler ran is heard again.
    heard.clear();
    events.LinkChanged();
    // The earlier poll ran out of work, which stops an io_context; without a restart the next poll
    // would return at once and the change would go unheard.
    loop.restart();
    loop.poll();
    EXPECT_EQ(heard.size(), 2u);

    // A listener that forgets another while it hears: the other hears no more.
    heard.clear();
    forgetSecond = true;
    events.ConfigChanged();
    EXPECT_EQ(heard, (std::vector<std::pair<char, C>>{{'a', C::Config}}));
}

// The events object is destroyed while its posted handler still waits in the loop, which lives on.
// When the handler runs at last it must notice this and call no listener.
TEST(HubEvents, AHandlerLeftInTheQueueOutlivesTheEventsSafely)
{
    boost::asio::io_context loop;
    bool heard = false;
    {
        HubEvents events(loop);
        events.Listen([&](HubEvents::Change) { heard = true; });
        events.LinkChanged();
    }
    loop.poll();
    EXPECT_FALSE(heard);
}

}  // namespace
