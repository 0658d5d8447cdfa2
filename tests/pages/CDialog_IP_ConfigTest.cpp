// The IP settings page: what it shows from the network record, the command
// "Save IP Config" writes on the line, and the deadline of "Get IP Config",
// which ticks for real two seconds after its request is on the line; sends
// pause 100 ms each.

#include "CDialog_IP_Config.h"

#include "ControlId.h"
#include "DeviceSession.h"
#include "EventTiming.h"
#include "IpAddressEdit.h"
#include "MessageBoxRecorder.h"
#include "Protocol.h"
#include "SessionLine.h"
#include "TimedWriteDevice.h"
#include "WindowTimers.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
using event_timing::PeriodAfter;
using event_timing::TimeWhen;

using Page = CDialog_IP_Config;
using Octets = std::array<quint8, 4>;
const QString kTimeoutText = QStringLiteral("Sorry...\r\nManual refresh timeout...\r\nPlease try again...");

NetInfoRecord Record(std::uint8_t dhcp, Octets ip, Octets mask, Octets gw, std::array<std::uint8_t, 6> mac)
{
    NetInfoRecord record;
    record.dhcp = dhcp;
    record.ip = ip;
    record.mask = mask;
    record.gw = gw;
    // The page has no control for this address and "Save IP Config" does not send it. The fixed
    // value differs from the addresses used in the tests, so it would stand out if it appeared in
    // one of them.
    record.dns = {9, 9, 9, 9};
    record.mac = mac;
    return record;
}

// With dhcp at 0 the address controls stay enabled. The MAC address starts with a zero byte and
// contains letters, so its text depends on both padding and upper case.
const NetInfoRecord kOffice = Record(0, {192, 168, 1, 100}, {255, 255, 255, 0}, {192, 168, 1, 1},
                                     {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});

class IpConfigPage : public ::testing::Test {
protected:
    IpAddressEdit* Address(int id) { return ControlId::Get<IpAddressEdit>(&page, id); }
    QLineEdit* Mac() { return ControlId::Get<QLineEdit>(&page, Page::kMacAddress); }
    QCheckBox* Dhcp() { return ControlId::Get<QCheckBox>(&page, Page::kDhcp); }
    QPushButton* Button(int id) { return ControlId::Get<QPushButton>(&page, id); }

    // Each address control's dotted text, and whether all three are enabled.
    std::array<QString, 3> Shown()
    {
        // The order is host, mask, router, and every expected array in the tests follows it.
        return {Address(Page::kHostAddress)->Text(), Address(Page::kNetMask)->Text(),
                Address(Page::kRouterAddress)->Text()};
    }
    // Returns true only if all three controls are in the state asked for. With a mixed state both
    // AddressesEnabled(true) and AddressesEnabled(false) are false, so a test that expects locked
    // addresses must pass false instead of negating the call.
    bool AddressesEnabled(bool enabled)
    {
        for (int id : {Page::kHostAddress, Page::kNetMask, Page::kRouterAddress}) {
            if (Address(id)->isEnabled() != enabled)
                return false;
        }
        return true;
    }

    // When the index-th network request went on the line: its deadline counts from there.
    WriteTimes::Clock::time_point RequestWritten(std::size_t index) const
    {
        // The index counts from 0 over all requests of the test. A request that was never written
        // yields the latest time possible, so it is not confused with a real one.
        const auto times = writes->TimesOf("#upper:80/100");
        return index < times.size() ? times[index] : WriteTimes::Clock::time_point::max();
    }

    // The fixture and the device share the write times, since the device itself passes into the
    // session. The order of these members matters: session needs writes, and both line and page
    // are built on session and are destroyed before it.
    std::shared_ptr<WriteTimes> writes = std::make_shared<WriteTimes>();
    DeviceSession session{std::make_unique<TimedWriteDevice>(writes)};
    SessionLine line{session};
    MessageBoxRecorder boxes;
    Page page{session};
};

// The real tick: until the manual form has shown the record (and lowered its flag).
std::optional<event_timing::Clock::time_point> NetShown(const DeviceSession& session)
{
    // The caller raises the flag first; if it is down already, the wait ends at once and measures
    // nothing.
    return TimeWhen([&] { return !session.Flags().netReplied.IsRaised(); }, 5s);
}

// The real tick: until the count-th box has opened, and when it did.
std::optional<event_timing::Clock::time_point> BoxShown(const MessageBoxRecorder& boxes, std::size_t count)
{
    // Waiting for the size first makes the index below valid. The count starts at 1 and includes
    // boxes from earlier in the test.
    if (!TimeWhen([&] { return boxes.Boxes().size() >= count; }, 5s))
        return std::nullopt;
    return boxes.Boxes()[count - 1].at;
}

TEST_F(IpConfigPage, StartsBlankWithTheControlsOfItsTable)
{
    QStringList labels;
    // Only direct children of the page are listed, so a label inside a composite control would not
    // get into the comparison.
    for (const QLabel* label : page.findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        labels << label->text();
    EXPECT_EQ(labels, QStringList({"Host IP Address :", "Net Mask :", "Router IP Address :", "MAC Address :"}));
    ASSERT_EQ(page.findChildren<QGroupBox*>().size(), 1);
    EXPECT_EQ(page.findChildren<QGroupBox*>().front()->title(), "IP Address Setting");
    EXPECT_EQ(Button(Page::kGetIpConfig)->text(), "Get IP Config");
    EXPECT_EQ(Button(Page::kSaveIpConfig)->text(), "Save IP Config");
    EXPECT_EQ(Dhcp()->text(), "DHCP");

    for (int id : {Page::kHostAddress, Page::kNetMask, Page::kRouterAddress}) {
        for (int field = 0; field < 4; ++field)
            EXPECT_TRUE(Address(id)->Field(field)->text().isEmpty()) << id << " field " << field;
        EXPECT_EQ(Address(id)->font().family(), "Microsoft YaHei") << id;
        EXPECT_EQ(Address(id)->font().pointSize(), 10) << id;
    }
    EXPECT_TRUE(AddressesEnabled(true));
    EXPECT_FALSE(Dhcp()->isChecked());
    EXPECT_TRUE(Mac()->text().isEmpty());
    EXPECT_FALSE(Mac()->isEnabled());
    EXPECT_EQ(Mac()->font().family(), "Microsoft YaHei");
    EXPECT_EQ(Mac()->font().pointSize(), 10);
    EXPECT_EQ(page.font().pointSize(), 8);
}

TEST_F(IpConfigPage, ShowsTheMacAddressAsUpperCasePairs)
{
    // The bytes below 0x10 need a leading zero, as in 0x0A shown as "0A", and the all-zero address
    // must still appear in full, not as blank text.
    const struct {
        std::array<std::uint8_t, 6> mac;
        const char* text;
    } cases[] = {
        {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "00:1A:2B:3C:4D:5E"},
        {{0x0A, 0xFF, 0x01, 0x02, 0x03, 0x04}, "0A:FF:01:02:03:04"},
        {{0, 0, 0, 0, 0, 0}, "00:00:00:00:00:00"},
    };
    for (const auto& c : cases) {
        page.Show(Record(0, {}, {}, {}, c.mac));
        EXPECT_EQ(Mac()->text(), c.text);
    }
}

TEST_F(IpConfigPage, OnlyDhcpByteOneTicksTheBoxAndLocksTheAddresses)
{
    // Values 2 and 255 are there to show that the byte is compared with 1, not tested for being
    // non-zero. The second 1 at the end checks that the box is ticked and the addresses are locked
    // again after having been unlocked.
    const struct {
        std::uint8_t dhcp;
        bool on;
    } cases[] = {{1, true}, {0, false}, {2, false}, {255, false}, {1, true}};
    for (const auto& c : cases) {
        NetInfoRecord record = kOffice;
        record.dhcp = c.dhcp;
        page.Show(record);
        EXPECT_EQ(Dhcp()->isChecked(), c.on) << int(c.dhcp);
        EXPECT_TRUE(AddressesEnabled(!c.on)) << int(c.dhcp);
        EXPECT_FALSE(Mac()->isEnabled()) << int(c.dhcp);
        EXPECT_EQ(Shown(), (std::array<QString, 3>{"192.168.1.100", "255.255.255.0", "192.168.1.1"}));
    }
}

TEST_F(IpConfigPage, EachFormShowsTheSnapshotAndLowersOnlyItsOwnFlag)
{
    for (const RefreshForm form : {RefreshForm::Updater, RefreshForm::Manual}) {
        session.EditSnapshot([&](DeviceSnapshot& s) { s.net = kOffice; });
        // The last octet tells the two shows apart.
        session.EditSnapshot([&](DeviceSnapshot& s) { s.net.ip[3] = form == RefreshForm::Updater ? 7 : 8; });
        // Both flags go up in each round, so the checks at the end show that one was lowered and
        // the other left alone: after the manual form only netReady is still raised, after the
        // updater's only netReplied.
        session.Flags().netReady.Raise();
        session.Flags().netReplied.Raise();

        page.ShowNetInfo(form);

        EXPECT_EQ(Address(Page::kHostAddress)->Address(), session.Snapshot().net.ip);
        EXPECT_EQ(Mac()->text(), "00:1A:2B:3C:4D:5E");
        EXPECT_EQ(session.Flags().netReady.IsRaised(), form == RefreshForm::Manual);
        EXPECT_EQ(session.Flags().netReplied.IsRaised(), form == RefreshForm::Updater);
    }
}

TEST_F(IpConfigPage, DhcpClicksLockAndUnlockTheAddressesAndSendNothing)
{
    // Unlike a shown record, this is a click by the operator. It changes the locking at once on
    // the page, but reaches the device only when "Save IP Config" is pressed.
    Dhcp()->click();
    EXPECT_TRUE(Dhcp()->isChecked());
    EXPECT_TRUE(AddressesEnabled(false));
    Dhcp()->click();
    EXPECT_FALSE(Dhcp()->isChecked());
    EXPECT_TRUE(AddressesEnabled(true));
    EXPECT_EQ(line.Written(), "");
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(IpConfigPage, SaveWritesTheThreeAddressesAndTheDhcpSetting)
{
    // Each field as the operator left it: digits typed, or blank.
    using Fields = std::array<const char*, 4>;
    const struct {
        const char* name;
        Fields ip, mask, gw;
        bool dhcp;
        std::string bytes;
    } cases[] = {
        {"example", {"192", "168", "1", "100"}, {"255", "255", "255", "0"}, {"192", "168", "1", "1"}, false,
         "@T ip=192.168.1.100 mask=255.255.255.0 gw=192.168.1.1 dhcp=0 !"},
        {"leading zeros typed", {"192", "168", "000", "010"}, {"255", "255", "255", "00"}, {"192", "168", "0", "01"},
         false, "@T ip=192.168.0.10 mask=255.255.255.0 gw=192.168.0.1 dhcp=0 !"},
        {"blank", {"", "", "", ""}, {"", "", "", ""}, {"", "", "", ""}, false,
         "@T ip=0.0.0.0 mask=0.0.0.0 gw=0.0.0.0 dhcp=0 !"},
        {"some fields blank", {"10", "", "", "5"}, {"255", "", "255", ""}, {"", "", "", "1"}, false,
         "@T ip=10.0.0.5 mask=255.0.255.0 gw=0.0.0.1 dhcp=0 !"},
        {"dhcp ticked, disabled controls still sent", {"192", "168", "1", "100"}, {"255", "255", "255", "0"},
         {"192", "168", "1", "1"}, true, "@T ip=192.168.1.100 mask=255.255.255.0 gw=192.168.1.1 dhcp=1 !"},
        {"longest", {"255", "255", "255", "255"}, {"255", "255", "255", "255"}, {"255", "255", "255", "255"}, true,
         "@T ip=255.255.255.255 mask=255.255.255.255 gw=255.255.255.255 dhcp=1 !"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A click toggles the box, so it is made only when the state left by the previous case
        // differs from the one wanted.
        if (Dhcp()->isChecked() != c.dhcp)
            Dhcp()->click();
        const std::pair<int, Fields> controls[] = {
            {Page::kHostAddress, c.ip}, {Page::kNetMask, c.mask}, {Page::kRouterAddress, c.gw}};
        // The fields can be filled even while DHCP has them disabled, because disabling stops the
        // operator's input but not setText. This is how the cases with DHCP ticked get their
        // addresses.
        for (const auto& [id, fields] : controls) {
            for (int i = 0; i < 4; ++i)
                Address(id)->Field(i)->setText(QString::fromLatin1(fields[static_cast<std::size_t>(i)]));
        }
        EXPECT_TRUE(AddressesEnabled(!c.dhcp));

        Button(Page::kSaveIpConfig)->click();

        // Written gives only what has come since the last call, so each case compares one command
        // and need not clear the line first.
        EXPECT_EQ(line.Written(), c.bytes);
    }
    EXPECT_TRUE(boxes.Boxes().empty()) << "no confirmation box";
}

TEST_F(IpConfigPage, GetWritesTheNetworkRequestAndStartsTheDeadline)
{
    session.Flags().netReplied.Raise();
    // The second press comes while the first deadline is still running. It must send its own
    // request and leave a timer with the full 2000 ms period.
    for (int press = 1; press <= 2; ++press) {
        Button(Page::kGetIpConfig)->click();
        EXPECT_EQ(line.Written(), "#upper:80/100") << "press " << press;
        EXPECT_TRUE(page.Timers().IsRunning(protocol::TIMER_NET_REPLY));
        EXPECT_EQ(page.Timers().Period(protocol::TIMER_NET_REPLY), 2000);
    }
    EXPECT_TRUE(session.Flags().netReplied.IsRaised()) << "a request leaves the flag as it is";
    EXPECT_TRUE(boxes.Boxes().empty());
}

// The first press after connecting succeeds on the frame the poll left
// unshown, even if the device ignores the request; the next press, with no
// new frame, times out and keeps what was shown.
TEST_F(IpConfigPage, DeadlineShowsAnUnshownFrameElseReportsTheTimeout)
{
    session.EditSnapshot([&](DeviceSnapshot& s) { s.net = kOffice; });
    session.Flags().netReady.Raise();
    session.Flags().netReplied.Raise();

    Button(Page::kGetIpConfig)->click();
    const auto shown = NetShown(session);
    EXPECT_TRUE(PeriodAfter(RequestWritten(0), shown, 2000ms));

    EXPECT_EQ(Shown(), (std::array<QString, 3>{"192.168.1.100", "255.255.255.0", "192.168.1.1"}));
    EXPECT_EQ(Mac()->text(), "00:1A:2B:3C:4D:5E");
    EXPECT_FALSE(session.Flags().netReplied.IsRaised());
    EXPECT_TRUE(session.Flags().netReady.IsRaised()) << "the manual form leaves the updater's flag";
    EXPECT_FALSE(page.Timers().IsRunning(protocol::TIMER_NET_REPLY));
    EXPECT_TRUE(boxes.Boxes().empty());

    // A different record is stored, but the flag stays down after the first deadline. The new
    // values, with DHCP on, must therefore not appear, which the checks after the box confirm.
    session.EditSnapshot(
        [&](DeviceSnapshot& s) { s.net = Record(1, {10, 0, 0, 2}, {255, 0, 0, 0}, {10, 0, 0, 1}, {1, 2, 3, 4, 5, 6}); });
    Button(Page::kGetIpConfig)->click();
    const auto timedOut = BoxShown(boxes, 1);
    EXPECT_TRUE(PeriodAfter(RequestWritten(1), timedOut, 2000ms));

    ASSERT_EQ(boxes.Boxes().size(), 1u);
    const MessageBoxRecorder::Box& box = boxes.Boxes().front();
    EXPECT_EQ(box.owner, &page);
    EXPECT_EQ(box.caption, "ERROR");
    EXPECT_EQ(box.text, kTimeoutText);
    EXPECT_EQ(box.icon, MessageIcon::Error);
    EXPECT_EQ(box.buttons, MessageButtons::Ok);
    EXPECT_FALSE(page.Timers().IsRunning(protocol::TIMER_NET_REPLY));
    EXPECT_EQ(Shown(), (std::array<QString, 3>{"192.168.1.100", "255.255.255.0", "192.168.1.1"}));
    EXPECT_FALSE(Dhcp()->isChecked());
    // Written was not called earlier in this test, so both requests come back joined in one
    // string.
    EXPECT_EQ(line.Written(), "#upper:80/100#upper:80/100");
}

TEST_F(IpConfigPage, TicksOfOtherTimersAreIgnored)
{
    session.EditSnapshot([&](DeviceSnapshot& s) { s.net = kOffice; });
    session.Flags().netReplied.Raise();
    Button(Page::kGetIpConfig)->click();
    EXPECT_EQ(line.Written(), "#upper:80/100");

    // The flag is raised and the snapshot filled, so a tick that was wrongly accepted would show
    // the record. The MAC text still being empty proves that none was; id 0 covers a value that
    // names no timer of the page.
    for (int id : {protocol::TIMER_NAME_REPLY, protocol::TIMER_ROUTING_REPLY, protocol::TIMER_EDID_REPLY, 0})
        page.OnTimer(id);

    EXPECT_TRUE(session.Flags().netReplied.IsRaised());
    EXPECT_TRUE(page.Timers().IsRunning(protocol::TIMER_NET_REPLY));
    EXPECT_TRUE(Mac()->text().isEmpty());
    EXPECT_TRUE(boxes.Boxes().empty());
}

// With the port closed the request goes nowhere, and the deadline decides by
// the flag alone.
TEST(IpConfigPageClosed, GetWithNoPortOpenTimesOutUnlessAFrameIsUnshown)
{
    // This session never opens a port, so the test has no line and no write times. The periods are
    // counted from the call instead: 100 ms pause plus 2000 ms give 2100 ms.
    DeviceSession session;
    MessageBoxRecorder boxes;
    Page page(session);

    // After the request's pause, with no port to write to, then the whole period.
    auto clicked = event_timing::Clock::now();
    page.OnGetIpConfig();
    EXPECT_TRUE(PeriodAfter(clicked, BoxShown(boxes, 1), 2100ms));
    EXPECT_EQ(boxes.Texts(), QStringList{kTimeoutText});

    // The record and the flag are set by hand, as no frame can arrive without a port. The second
    // deadline must then show the record.
    session.EditSnapshot([&](DeviceSnapshot& s) { s.net = kOffice; });
    session.Flags().netReplied.Raise();
    clicked = event_timing::Clock::now();
    page.OnGetIpConfig();
    EXPECT_TRUE(PeriodAfter(clicked, NetShown(session), 2100ms));
    // The list still has the single text from the first request, so the second one ended without a
    // further box.
    EXPECT_EQ(boxes.Texts(), QStringList{kTimeoutText});
    EXPECT_EQ(ControlId::Get<QLineEdit>(&page, Page::kMacAddress)->text(), "00:1A:2B:3C:4D:5E");
}

}  // namespace
