/*
 * Pins down how a device state takes text commands: which ones change it, what they change, and
 * which of four outcomes comes back. The accepting test starts each command from fresh defaults
 * and compares the whole state with a copy edited by hand, so a stray side effect fails just as a
 * missing change does. The refusing test starts from an altered state and demands that nothing
 * moves. The standby test runs its commands one after another on a single state, so their order
 * matters there.
 */
#include "MatrixState.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

TEST(MatrixState, FactoryDefaults)
{
    const MatrixState s = MatrixState::FactoryDefaults();
    for (std::size_t k = 0; k < 8; ++k) {
        // Outputs and inputs are stored from zero while the message counts from one: routing[4] is
        // reported as output 5.
        EXPECT_EQ(s.routing[k], k) << "output " << k + 1 << " carries its own input";
        EXPECT_EQ(s.edid[k].mode, 2);
        EXPECT_EQ(s.edid[k].options, 0x02);
    }
    const NetInfoRecord net = s.net;
    EXPECT_EQ(net.dhcp, 0);
    EXPECT_EQ(net.ip, (std::array<std::uint8_t, 4>{192, 168, 1, 200}));
    EXPECT_EQ(net.mask, (std::array<std::uint8_t, 4>{255, 255, 255, 0}));
    EXPECT_EQ(net.gw, (std::array<std::uint8_t, 4>{192, 168, 1, 1}));
    EXPECT_EQ(net.dns, (std::array<std::uint8_t, 4>{192, 168, 1, 1}));
    EXPECT_EQ(net.mac, (std::array<std::uint8_t, 6>{0x02, 0x48, 0x44, 0x4D, 0x58, 0x01}));
    EXPECT_EQ(s.name, "HDMI Matrix 8x8");
    EXPECT_TRUE(s.powerOn);
}

// One row of the command table. The edit in expect runs on a copy of the defaults, not on the
// state under test.
struct ApplyCase {
    std::string command;
    std::function<void(MatrixState&)> expect;  // what the command does to the defaults
    CommandOutcome outcome = CommandOutcome::Applied;
};

// A state that differs from the factory defaults in every part.
MatrixState Modified()
{
    // Building on the defaults keeps the power on, so a valid command applied to this state is not
    // answered with Standby.
    MatrixState s = MatrixState::FactoryDefaults();
    s.routing.fill(7);
    s.edid.fill(EdidEntry{11, 0xFF});
    s.net.dhcp = 1;
    s.net.ip = {10, 0, 0, 9};
    s.name = "Old";
    return s;
}

TEST(MatrixState, AppliesEverySetCommand)
{
    // The first field picks the target, and its numbering jumps after four: 00 and 03 are
    // routing[0] and routing[3], 04 is all outputs, 11 and 14 are routing[4] and routing[7]. EDID
    // inputs follow the same pattern from 05 and 15. Mode and options are hex, so 0b is mode 11.
    const ApplyCase cases[] = {
        {"@T 00 00 !", [](MatrixState& s) { s.routing[0] = 0; }},
        {"@T 14 07 !", [](MatrixState& s) { s.routing[7] = 7; }},
        {"@T 11 02 !", [](MatrixState& s) { s.routing[4] = 2; }},
        {"@T 03 05 !", [](MatrixState& s) { s.routing[3] = 5; }},
        {"@T 04 04 !", [](MatrixState& s) { s.routing.fill(4); }},
        {"@T 05 02 82 !", [](MatrixState& s) { s.edid[0] = {2, 0x82}; }},
        {"@T 15 01 a5 !", [](MatrixState& s) { s.edid[4] = {1, 0xA5}; }},
        {"@T 18 0b 00 !", [](MatrixState& s) { s.edid[7] = {11, 0x00}; }},
        {"@T 08 0a ff !", [](MatrixState& s) { s.edid[3] = {10, 0xFF}; }},
        // A row with no mode selected sends an empty mode: the mode is kept.
        {"@T 06  c8 !", [](MatrixState& s) { s.edid[1].options = 0xC8; }},
        {"@T ip=192.168.0.10 mask=255.255.255.0 gw=192.168.0.1 dhcp=0 !",
         [](MatrixState& s) {
             // The command carries no DNS or MAC address, so both must keep their default values
             // for the states to match.
             s.net.ip = {192, 168, 0, 10};
             s.net.mask = {255, 255, 255, 0};
             s.net.gw = {192, 168, 0, 1};
         }},
        {"@T ip=0.0.0.0 mask=0.0.0.0 gw=0.0.0.0 dhcp=1 !",
         [](MatrixState& s) {
             // The addresses are stored as sent even with DHCP on, so zeros replace the static
             // ones.
             s.net.dhcp = 1;
             s.net.ip = s.net.mask = s.net.gw = {0, 0, 0, 0};
         }},
        {"@T 19 type=Lobby 2 !", [](MatrixState& s) { s.name = "Lobby 2"; }},
        {"@T 19 type=\xC4\xE3\xBA\xC3 !", [](MatrixState& s) { s.name = "\xC4\xE3\xBA\xC3"; }},  // GBK, kept raw
        {"@T 19 type=" + std::string(63, 'n') + " !", [](MatrixState& s) { s.name = std::string(63, 'n'); }},
        {"@T 0F 00 !", [](MatrixState& s) { s.powerOn = false; }},
        {"@T 0F 01 !", [](MatrixState&) {}},
        {"@T 50 !", [](MatrixState&) {}, CommandOutcome::Restart},
    };
    for (const ApplyCase& c : cases) {
        MatrixState actual = MatrixState::FactoryDefaults();
        // Copied before the command runs, so that every field the row does not edit is expected to
        // stay at its default.
        MatrixState expected = actual;
        c.expect(expected);
        EXPECT_EQ(actual.Apply(c.command), c.outcome) << c.command;
        EXPECT_EQ(actual, expected) << c.command << "\n" << actual.Describe();
    }
}

TEST(MatrixState, DefaultSettingsRestoreTheFactoryStateButNotThePower)
{
    // Starting from an altered state matters: from the defaults, a command 51 that did nothing
    // would pass too.
    MatrixState s = Modified();
    EXPECT_EQ(s.Apply("@T 51 !"), CommandOutcome::Applied);
    EXPECT_EQ(s, MatrixState::FactoryDefaults());
}

TEST(MatrixState, RefusesWhatItDoesNotKnowAndChangesNothing)
{
    // Several rows sit just past a limit that the accepted commands reach: input 08 after 07, mode
    // 0c after 0b, and a name of 64 bytes after one of 63.
    const std::string refused[] = {
        "@T 14 08 !",          // no input 9
        "@T 05 01 !",          // 05 is an EDID input, not an output
        "@T 04 !",             // route all without an input
        "@T 00 01 02 03 !",    // too many fields
        "@T 05 0c 00 !",       // mode 12 does not exist
        "@T 05 0A 00 !",       // hex digits are lowercase
        "@T 05 02 8 !",        // the option byte has two digits
        "@T 05 02 1c2 !",
        "@T 09 02 00 !",       // no such EDID input
        "@T 05 02 82",         // no closing mark
        "@T ip=192.168.0.010 mask=255.255.255.0 gw=192.168.0.1 dhcp=0 !",  // leading zero
        "@T ip=192.168.0.256 mask=255.255.255.0 gw=192.168.0.1 dhcp=0 !",
        "@T ip=192.168.0 mask=255.255.255.0 gw=192.168.0.1 dhcp=0 !",
        "@T ip=192.168.0.1 mask=255.255.255.0 dhcp=0 !",
        "@T ip=192.168.0.1 mask=255.255.255.0 gw=192.168.0.1 dhcp=2 !",
        "@T mask=255.255.255.0 ip=192.168.0.1 gw=192.168.0.1 dhcp=0 !",
        "@T 0F 02 !",
        "@T 19 type= !",       // empty name
        "@T 19 type=" + std::string(64, 'n') + " !",
        "@T 19 type=two\nlines !",
        "@T 52 !",
        "@T  !",
        "@R 19 !",
        "#upper:80/00",
        "",
    };
    for (const std::string& command : refused) {
        // A new state for each command keeps one wrongly accepted command from failing the rows
        // after it.
        MatrixState s = Modified();
        EXPECT_EQ(s.Apply(command), CommandOutcome::Refused) << command;
        EXPECT_EQ(s, Modified()) << command;
    }
}

TEST(MatrixState, InStandbyOnlyPowerAndRestartAreObeyed)
{
    MatrixState s = MatrixState::FactoryDefaults();
    ASSERT_EQ(s.Apply("@T 0F 00 !"), CommandOutcome::Applied);
    const MatrixState off = s;
    // These commands are well formed, so standby is the only reason to turn them down.
    for (const char* command : {"@T 00 03 !", "@T 04 03 !", "@T 05 00 80 !",
                                "@T ip=10.0.0.1 mask=255.0.0.0 gw=10.0.0.254 dhcp=0 !", "@T 19 type=X !", "@T 51 !"}) {
        EXPECT_EQ(s.Apply(command), CommandOutcome::Standby) << command;
        EXPECT_EQ(s, off) << command;
    }
    // The syntax and range check comes before the standby check: input 09 is outside 00 to 07, so
    // the answer is Refused rather than Standby.
    EXPECT_EQ(s.Apply("@T 00 09 !"), CommandOutcome::Refused) << "a bad command stays bad in standby";
    EXPECT_EQ(s.Apply("@T 50 !"), CommandOutcome::Restart);
    EXPECT_EQ(s, off) << "a restart keeps the power state";
    EXPECT_EQ(s.Apply("@T 0F 01 !"), CommandOutcome::Applied);
    // Also shows that commands turned down in standby are dropped, not held back and applied at
    // power-on.
    EXPECT_EQ(s, MatrixState::FactoryDefaults());
}

}  // namespace
