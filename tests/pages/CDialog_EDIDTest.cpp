// The EDID page on a pseudo-terminal: the test plays the device, reads the
// exact bytes each click writes, and checks what the page shows.
#include "CDialog_EDID.h"

#include "ControlId.h"
#include "DeviceSession.h"
#include "DialogLayout.h"
#include "EventTiming.h"
#include "MessageBoxRecorder.h"
#include "Protocol.h"
#include "PtyPair.h"
#include "TimedWriteDevice.h"
#include "WindowTimers.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using event_timing::PeriodAfter;
using event_timing::TimeWhen;

// The page's control ids, input 1 to 8.
constexpr std::array<int, 8> kComboIds{1260, 1261, 1262, 1263, 1264, 1265, 1266, 1267};
// The ids follow no single step: they rise by 3 up to input 4 and by 6 after it, so they are
// listed instead of computed. Each "Apply" id is the "Read" id of the same input plus one, for
// example 1037 and 1038 for input 6.
constexpr std::array<int, 8> kReadIds{1016, 1019, 1022, 1025, 1031, 1037, 1043, 1049};
constexpr std::array<int, 8> kApplyIds{1017, 1020, 1023, 1026, 1032, 1038, 1044, 1050};
// The first ids of neighbouring inputs lie 8 apart, which leaves room for exactly eight
// consecutive option ids each: input 1 takes 1270 to 1277 and input 8 takes 1326 to 1333, with no
// overlap.
constexpr std::array<int, 8> kHdrIds{1270, 1278, 1286, 1294, 1302, 1310, 1318, 1326};  // then 48Bit ... 3D
const std::array<const char*, 8> kOptionLabels{"HDR", "48Bit", "36Bit", "30Bit", "7.1CH", "5.1CH", "2.0CH", "3D"};
const QStringList kModeItems = {"1080P",         "4K2K@30",       "4K2K@60[YC420]", "4K2K@60[YC444]",
                                "Copy From TV1", "Copy From TV2", "Copy From TV3",  "Copy From TV4",
                                "Copy From TV5", "Copy From TV6", "Copy From TV7",  "Copy From TV8"};
const QString kTimeoutText = QStringLiteral("Sorry...\r\nManual refresh timeout...\r\nPlease try again...");

// Option ids of one input in bit order, HDR (bit 7) to 3D (bit 0).
constexpr int OptionId(int input, int option)
{
    // Inputs count from 1 and the array from 0. Input 5 with kCh51 gives 1302 + 5 = 1307. An input
    // of 0 would wrap to a huge index after the cast, so callers keep to 1 to 8.
    return kHdrIds[static_cast<std::size_t>(input - 1)] + option;
}
// These positions index kOptionLabels, are added to an input's HDR id, and give the bit as 0x80 >>
// position: k36 at position 2 would be 0x20, and k3D at position 7 is 0x01. Changing the order
// breaks all three uses.
constexpr int kHdr = 0, kBit48 = 1, kBit36 = 2, kBit30 = 3, kCh71 = 4, kCh51 = 5, kCh20 = 6, k3D = 7;

// The option controls of one input read as option bytes.
struct OptionState {
    // Both bytes have the layout of the options byte in an EdidEntry, so a test can compare them
    // directly with what a report held. A checked bit may stand without its enabled bit, as the
    // two are read separately.
    std::uint8_t checked;
    std::uint8_t enabled;
    bool operator==(const OptionState&) const = default;
};
// GoogleTest prints a failed comparison through this operator. The casts to int matter because a
// uint8_t would be streamed as a character, and std::dec at the end restores the stream for the
// numbers printed after it.
std::ostream& operator<<(std::ostream& out, const OptionState& state)
{
    return out << std::hex << "checked 0x" << int(state.checked) << " enabled 0x" << int(state.enabled) << std::dec;
}
constexpr OptionState kInitialOptions{0x02, 0xFF};  // 2.0CH checked, all enabled

class EdidPage : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test clicks a button without an
    // open line. TearDown still runs afterwards.
    void SetUp() override
    {
        ASSERT_TRUE(pty.Valid());
        ASSERT_TRUE(session.OpenChannel(pty.SlavePath(), 115200));
    }
    // Because leftover bytes fail the test here, a test must read each command it causes, even
    // when the bytes are not its subject. That is why the deadline tests also call Sent(13).
    void TearDown() override
    {
        // Every command was read whole; nothing follows it, no terminator, no line end.
        EXPECT_EQ(pty.Read(1, 50ms), "");
    }

    template <class T = QWidget>
    T* Control(int id) const
    {
        return ControlId::Get<T>(&page, id);
    }
    QComboBox* Combo(int input) const { return Control<QComboBox>(kComboIds[input - 1]); }
    QAbstractButton* Option(int input, int option) const { return Control<QAbstractButton>(OptionId(input, option)); }

    // Builds the two bytes by asking each control in turn, the hidden 48Bit included. With only
    // HDR and 7.1CH checked, the checked byte becomes 0x80 | 0x08 = 0x88.
    OptionState Options(int input) const
    {
        OptionState state{0, 0};
        for (int option = 0; option < 8; ++option) {
            const auto bit = static_cast<std::uint8_t>(0x80 >> option);
            if (Option(input, option)->isChecked())
                state.checked |= bit;
            if (Option(input, option)->isEnabled())
                state.enabled |= bit;
        }
        return state;
    }

    // A report from the device, shown as the updater shows it.
    void Show(int input, EdidEntry entry)
    {
        // Storing an entry and showing it are two separate steps: the edit alone leaves the
        // controls as they were. Tests that need the stored entry to differ from the visible one
        // edit the snapshot again after calling Show.
        session.EditSnapshot([&](DeviceSnapshot& s) { s.edid[static_cast<std::size_t>(input - 1)] = entry; });
        page.ShowEdidTable(RefreshForm::Updater);
    }
    // What the combo does when the operator picks an item.
    void Choose(int input, int index)
    {
        // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex,
        // so the signal is emitted by hand. The index has to be set first, so that a handler
        // reading the combo finds the new item.
        Combo(input)->setCurrentIndex(index);
        emit Combo(input)->activated(index);
    }
    void Click(int id) { Control<QAbstractButton>(id)->click(); }
    // The commands have no terminator to stop at, so the caller gives the exact length. Anything
    // beyond it stays on the line for the check in TearDown.
    std::string Sent(std::size_t count) { return pty.Read(count, 2s); }
    // The deadline starts once its request is on the line.
    bool DeadlineStarted()
    {
        // qWaitFor processes events between its checks, which a plain sleep would not do, so work
        // queued by the click can go on while the test waits. It gives up after 5 seconds and
        // returns false.
        return QTest::qWaitFor([&] { return page.Timers().IsRunning(protocol::TIMER_EDID_REPLY); }, 5000);
    }

    // When the index-th EDID request went on the line: its deadline counts from there.
    WriteTimes::Clock::time_point RequestWritten(std::size_t index = 0) const
    {
        // Requests are counted from 0 over the whole test, so the second "Read" is index 1. If
        // that request was not written, the result is the latest time the clock can express, which
        // cannot pass for a real start.
        const auto times = writes->TimesOf("#upper:80/300");
        return index < times.size() ? times[index] : WriteTimes::Clock::time_point::max();
    }
    // The real tick: until the manual form has shown the table (and lowered the flag).
    std::optional<event_timing::Clock::time_point> Shown()
    {
        // The flag must be raised before this is called. If it is already down, the condition
        // holds at once and the time returned says nothing about the deadline.
        return TimeWhen([&] { return !session.Flags().edidReplied.IsRaised(); }, 5s);
    }
    // The real tick: until the count-th box has opened, and when it did.
    std::optional<event_timing::Clock::time_point> BoxShown(std::size_t count)
    {
        // Boxes are counted from 1 and over the whole test. The wait makes sure that the box
        // exists before it is indexed, and the result is the time recorded with the box, not the
        // moment this poll noticed it.
        if (!TimeWhen([&] { return boxes.Boxes().size() >= count; }, 5s))
            return std::nullopt;
        return boxes.Boxes()[count - 1].at;
    }

    PtyPair pty;
    // The device object is handed over to the session, so the fixture keeps its own share of the
    // write times to read them later. This member must come before session, whose initializer uses
    // it, and page must come after session, which it refers to.
    std::shared_ptr<WriteTimes> writes = std::make_shared<WriteTimes>();
    DeviceSession session{std::make_unique<TimedWriteDevice>(writes)};
    MessageBoxRecorder boxes;
    CDialog_EDID page{session};
};

// ---- Controls -------------------------------------------------------------

TEST_F(EdidPage, EachInputHasItsGroupOfControlsUnderTheirIds)
{
    for (int input = 1; input <= 8; ++input) {
        SCOPED_TRACE(input);
        QComboBox* combo = Combo(input);
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        EXPECT_EQ(items, kModeItems);
        EXPECT_FALSE(combo->isEditable());
        EXPECT_EQ(combo->font().family(), "Microsoft YaHei");
        EXPECT_EQ(combo->font().pointSize(), 9);
        EXPECT_EQ(Control<QPushButton>(kReadIds[input - 1])->text(), "Read");
        EXPECT_EQ(Control<QPushButton>(kApplyIds[input - 1])->text(), "Apply");
        for (int option = 0; option < 8; ++option) {
            QAbstractButton* control = Option(input, option);
            EXPECT_EQ(control->text(), kOptionLabels[option]);
            // Positions 4 to 6 are the channels, of which an operator picks one, hence radio
            // buttons. The two casts check both directions, so a control of the wrong kind fails
            // on each line.
            const bool channel = option >= kCh71 && option <= kCh20;
            EXPECT_EQ(qobject_cast<QRadioButton*>(control) != nullptr, channel) << kOptionLabels[option];
            EXPECT_EQ(qobject_cast<QCheckBox*>(control) != nullptr, !channel) << kOptionLabels[option];
            EXPECT_EQ(control->font().pointSize(), 8);
        }
    }
    QStringList titles;
    // findChildren is compared here in order, not as a set. The layout test relies on the same
    // order when it takes groups[input - 1] as the box of that input.
    for (QGroupBox* box : page.findChildren<QGroupBox*>())
        titles << box->title();
    EXPECT_EQ(titles, QStringList({"Set Input HDMI 1", "Set Input HDMI 2", "Set Input HDMI 3", "Set Input HDMI 4",
                                   "Set Input HDMI 5", "Set Input HDMI 6", "Set Input HDMI 7", "Set Input HDMI 8"}));
    EXPECT_EQ(page.findChildren<QLabel*>().size(), 8);
    EXPECT_EQ(page.font().pointSize(), 8);
}

TEST_F(EdidPage, StartsWithYc420And20ChAndTheHidden48Bit)
{
    for (int input = 1; input <= 8; ++input) {
        SCOPED_TRACE(input);
        EXPECT_EQ(Combo(input)->currentText(), "4K2K@60[YC420]");
        EXPECT_EQ(Options(input), kInitialOptions);
        // The page is never shown in this test, so isVisible would be false for every control.
        // isHidden is true only for a control hidden by itself, which singles out 48Bit.
        for (int option = 0; option < 8; ++option)
            EXPECT_EQ(Option(input, option)->isHidden(), option == kBit48) << kOptionLabels[option];
    }
}

TEST_F(EdidPage, GroupsStandInFourRowsOfTwoWithTheirControlsInside)
{
    // geometry() is relative to the parent widget. Comparing a group's rectangle with those of its
    // controls therefore takes them as siblings in one coordinate system, not as children of the
    // group box.
    const auto rect = [this](int id) { return Control(id)->geometry(); };
    const QList<QGroupBox*> groups = page.findChildren<QGroupBox*>();
    ASSERT_EQ(groups.size(), 8);
    for (int input = 1; input <= 8; ++input) {
        SCOPED_TRACE(input);
        const QRect group = groups[input - 1]->geometry();
        // Odd inputs form the left column and even ones the right. Input 4 is compared with
        // groups[2], input 3 beside it, and below with groups[1], input 2 above it.
        if (input % 2 == 0) {
            EXPECT_EQ(group.top(), groups[input - 2]->geometry().top());
            EXPECT_GT(group.left(), groups[input - 2]->geometry().right());
        }
        if (input > 2) {
            EXPECT_EQ(group.left(), groups[input - 3]->geometry().left());
            EXPECT_GT(group.top(), groups[input - 3]->geometry().bottom());
        }
        const QRect combo = rect(kComboIds[input - 1]);
        const QRect read = rect(kReadIds[input - 1]);
        const QRect apply = rect(kApplyIds[input - 1]);
        const auto option = [&](int k) { return rect(OptionId(input, k)); };
        for (const QRect& inside : {combo, read, apply, option(kHdr), option(kBit48), option(kCh20), option(k3D)})
            EXPECT_TRUE(group.contains(inside));
        // Line 1: "Mode :", the combo, "Read" at the right.
        EXPECT_GT(read.left(), combo.right());
        EXPECT_LT(combo.bottom(), option(kHdr).top());
        // Then HDR and 3D; 30Bit, 36Bit and 48Bit; 7.1CH, 5.1CH and 2.0CH.
        for (auto [first, second] : std::vector<std::pair<int, int>>{
                 {kHdr, k3D}, {kBit30, kBit36}, {kBit36, kBit48}, {kCh71, kCh51}, {kCh51, kCh20}}) {
            EXPECT_EQ(option(first).top(), option(second).top());
            EXPECT_LT(option(first).right(), option(second).left());
        }
        EXPECT_LT(option(kHdr).bottom(), option(kBit30).top());
        EXPECT_LT(option(kBit30).bottom(), option(kCh71).top());
        // "Apply" under "Read", at the right of the lower lines.
        EXPECT_EQ(apply.left(), read.left());
        EXPECT_GT(apply.top(), read.bottom());
        EXPECT_GT(apply.left(), option(kCh20).right());
    }
    // In dialog units of the page's 8-point font, the first group opens 7 units in.
    const DialogLayout units(DialogLayout::DialogFont(8));
    EXPECT_EQ(groups[0]->geometry().topLeft(), units.ToPixels(7, 7, 1, 1).topLeft());
}

// ---- Mode rules -----------------------------------------------------------

struct ModeRuleCase {
    const char* name;
    EdidEntry shown;   // what the page showed before the choice
    EdidEntry stored;  // what the snapshot holds when the operator chooses
    // The combo index doubles as the mode code: 0 to 3 are the video modes and 4 to 11 the copies
    // of TV 1 to 8.
    int choice;
    OptionState expected;
};

std::vector<ModeRuleCase> ModeRuleCases()
{
    // The expected bytes follow one pattern. If the stored mode equals the choice, the stored
    // options are taken, otherwise the current marks; either is then masked by what the mode
    // allows: 0xBF for 1080P, 0xFF for the next two, 0x8F for YC444. Marks 0xF5 switched to 1080P
    // with mode 1 stored give 0xF5 & 0xBF = 0xB5.
    std::vector<ModeRuleCase> cases = {
        {"1080P restores the stored 1080P options but 48Bit", {4, 0x00}, {0, 0xFF}, 0, {0xBF, 0xBF}},
        {"1080P with stored 48Bit only", {1, 0xFF}, {0, 0x40}, 0, {0x00, 0xBF}},
        {"1080P keeps the marks when another mode is stored", {2, 0xF5}, {1, 0x00}, 0, {0xB5, 0xBF}},
        {"4K2K@30 restores the stored 4K2K@30 options", {4, 0x00}, {1, 0x42}, 1, {0x42, 0xFF}},
        {"4K2K@30 keeps the marks when another mode is stored", {3, 0x8F}, {2, 0x00}, 1, {0x8F, 0xFF}},
        {"YC420 restores the stored YC420 options", {0, 0x01}, {2, 0x7E}, 2, {0x7E, 0xFF}},
        {"YC420 keeps the marks when nothing is stored", {0, 0x84}, {12, 0xFF}, 2, {0x84, 0xFF}},
        {"YC444 restores HDR, channels and 3D", {4, 0x00}, {3, 0xFF}, 3, {0x8F, 0x8F}},
        {"YC444 stored without those bits unchecks them", {1, 0xFF}, {3, 0x70}, 3, {0x00, 0x8F}},
        {"YC444 drops the colour depths when another mode is stored", {1, 0xFF}, {1, 0xFF}, 3, {0x8F, 0x8F}},
    };
    // The stored entry has the chosen mode and all option bits set, so the result 0x00 shows that
    // a copy ignores even matching stored options.
    for (int mode = 4; mode <= 11; ++mode)
        cases.push_back({"a TV copy unchecks and disables every option", {1, 0xFF}, {std::uint8_t(mode), 0xFF}, mode,
                         {0x00, 0x00}});
    return cases;
}

TEST_F(EdidPage, ChoosingAModeAppliesItsRules)
{
    int input = 0;
    for (const ModeRuleCase& rule : ModeRuleCases()) {
        input = input % 8 + 1;  // every input in turn, so each row's ids are used
        SCOPED_TRACE(testing::Message() << rule.name << ", input " << input << ", choice " << rule.choice);
        session.EditSnapshot([&](DeviceSnapshot& s) { s.edid.fill(EdidEntry{}); });
        Show(input, rule.shown);
        // Only the snapshot changes here, without a redraw, so the page still shows rule.shown
        // while the session holds rule.stored. The choice then has to decide between the two
        // sources.
        session.EditSnapshot([&](DeviceSnapshot& s) { s.edid[static_cast<std::size_t>(input - 1)] = rule.stored; });

        Choose(input, rule.choice);

        EXPECT_EQ(Options(input), rule.expected);
        EXPECT_EQ(Combo(input)->currentIndex(), rule.choice);
        for (int other = 1; other <= 8; ++other) {
            if (other != input) {
                EXPECT_EQ(Options(other), kInitialOptions) << "input " << other;
            }
        }
        // Back to the page's starting state for the next case.
        Show(input, {2, 0x02});
    }
}

TEST_F(EdidPage, SwitchingAwayFromACopyAndBackLeavesEverythingUnchecked)
{
    Show(1, {5, 0x00});
    // Showing the copy has unchecked everything, and the stored mode 5 does not match the choice
    // 1. The empty marks are therefore kept, and only the enabling changes, from 0x00 to 0xFF.
    Choose(1, 1);
    EXPECT_EQ(Combo(1)->currentText(), "4K2K@30");
    EXPECT_EQ(Options(1), (OptionState{0x00, 0xFF}));
    Choose(1, 5);
    EXPECT_EQ(Combo(1)->currentText(), "Copy From TV2");
    EXPECT_EQ(Options(1), (OptionState{0x00, 0x00}));
}

TEST_F(EdidPage, SwitchingBackToTheStoredModeReplacesTheOperatorsChange)
{
    // The stored entry stays {1, 0x88} throughout. Clicking HDR leaves 0x08; 1080P does not match
    // the stored mode and keeps 0x08; returning to mode 1 matches it, so 0x88 comes back and the
    // click is lost.
    Show(1, {1, 0x88});
    Click(OptionId(1, kHdr));
    EXPECT_EQ(Options(1), (OptionState{0x08, 0xFF}));
    Choose(1, 0);
    EXPECT_EQ(Options(1), (OptionState{0x08, 0xBF}));
    Choose(1, 1);
    EXPECT_EQ(Options(1), (OptionState{0x88, 0xFF}));
}

TEST_F(EdidPage, ModeRulesWithNothingSelectedChangeNothing)
{
    // The first entry checks every option, and mode 12 then clears the selection but keeps those
    // marks. Calling the rules directly covers index -1, which choosing an item from the list
    // cannot produce.
    Show(4, {1, 0xFF});
    Show(4, {12, 0x00});
    page.ApplyModeRules(4);
    EXPECT_EQ(Combo(4)->currentIndex(), -1);
    EXPECT_EQ(Options(4), (OptionState{0xFF, 0xFF}));
}

// ---- What the page sets itself runs no handler ----------------------------

TEST_F(EdidPage, StatesThePageSetsRunNoHandler)
{
    Show(2, {1, 0xFF});
    // A selection not made by the operator does not apply the TV copy's rule.
    Combo(2)->setCurrentIndex(4);
    EXPECT_EQ(Options(2), (OptionState{0xFF, 0xFF}));
    // Showing reports sends nothing either.
    for (std::uint8_t mode : {0, 3, 7, 12}) {
        // The four modes stand for the different paths: 1080P without 48Bit, YC444 without colour
        // depths, a TV copy, and a code that has no item in the combo.
        session.EditSnapshot([&](DeviceSnapshot& s) { s.edid.fill(EdidEntry{mode, 0xFF}); });
        page.ShowEdidTable(RefreshForm::Manual);
    }
    EXPECT_EQ(pty.ReadNow(), "");
    EXPECT_FALSE(page.Timers().IsRunning(protocol::TIMER_EDID_REPLY));
}

// ---- Channel radio buttons --------------------------------------------------

TEST_F(EdidPage, AChannelClickLeavesOnlyThatChannelOfItsInputChecked)
{
    // A report may check all three; a click on any of them leaves that one.
    for (auto [channel, checked] : {std::pair{kCh71, 0x89}, std::pair{kCh51, 0x85}, std::pair{kCh20, 0x83}}) {
        // YC444 masks 0xFF to 0x8F, which leaves all three channels checked beside HDR and 3D. A
        // click on 7.1CH must then clear the other two: 0x80 | 0x08 | 0x01 = 0x89.
        Show(3, {3, 0xFF});
        EXPECT_EQ(Options(3).checked, 0x8F);
        Click(OptionId(3, channel));
        EXPECT_EQ(Options(3).checked, checked) << kOptionLabels[channel];
    }

    Show(3, {3, 0xFF});
    Click(OptionId(3, kCh51));
    EXPECT_EQ(Options(3).checked, 0x85);
    Click(OptionId(3, kCh51));  // clicking the checked one keeps it
    EXPECT_EQ(Options(3).checked, 0x85);
    Click(OptionId(3, kCh71));
    EXPECT_EQ(Options(3).checked, 0x89);
    Click(OptionId(3, kHdr));  // check boxes are independent
    EXPECT_EQ(Options(3).checked, 0x09);

    for (int input : {1, 2, 4, 5, 6, 7, 8})
        EXPECT_EQ(Options(input), kInitialOptions) << "input " << input;
    for (int input = 1; input <= 8; ++input) {
        // The group must be exclusive again after reports that checked several of its buttons at
        // once, or later clicks would add up channels instead of replacing them.
        QButtonGroup* group = Option(input, kCh71)->group();
        ASSERT_NE(group, nullptr);
        EXPECT_TRUE(group->exclusive());
        EXPECT_EQ(group->buttons().size(), 3);
        EXPECT_EQ(Option(input, kCh20)->group(), group);
    }
}

// ---- Showing the device's table ---------------------------------------------

struct ShownEntry {
    EdidEntry entry;
    int index;
    const char* text;
    OptionState options;
};

TEST_F(EdidPage, ShowingTheTableFollowsEachModesAvailability)
{
    // Input 8 first gets all options checked, so that the result 0xFF for its mode-12 entry can
    // only come from marks that were kept; the entry itself holds 0x00.
    Show(8, {1, 0xFF});  // what a mode-12 entry keeps
    const std::array<ShownEntry, 8> table{{
        {{2, 0x42}, 2, "4K2K@60[YC420]", {0x42, 0xFF}},  // the hidden 48Bit checked
        {{0, 0x40}, 0, "1080P", {0x00, 0xBF}},           // 48Bit unchecked and disabled
        {{3, 0xFF}, 3, "4K2K@60[YC444]", {0x8F, 0x8F}},  // all three channels checked
        {{1, 0xA5}, 1, "4K2K@30", {0xA5, 0xFF}},
        {{0, 0xFF}, 0, "1080P", {0xBF, 0xBF}},
        {{11, 0xFF}, 11, "Copy From TV8", {0x00, 0x00}},
        {{200, 0x00}, -1, "", kInitialOptions},          // nothing received: options stay
        {{12, 0x00}, -1, "", {0xFF, 0xFF}},
    }};
    // All eight entries are stored before a single redraw, which tests the mapping of table
    // position k to input k + 1. The modes are deliberately not in input order, so a swapped pair
    // would show.
    for (std::size_t k = 0; k < table.size(); ++k)
        session.EditSnapshot([&](DeviceSnapshot& s) { s.edid[k] = table[k].entry; });
    page.ShowEdidTable(RefreshForm::Updater);
    for (int input = 1; input <= 8; ++input) {
        SCOPED_TRACE(input);
        const ShownEntry& shown = table[static_cast<std::size_t>(input - 1)];
        EXPECT_EQ(Combo(input)->currentIndex(), shown.index);
        EXPECT_EQ(Combo(input)->currentText(), shown.text);
        EXPECT_EQ(Options(input), shown.options);
    }
}

TEST_F(EdidPage, EachFormLowersItsOwnFlag)
{
    struct FormCase {
        RefreshForm form;
        bool readyAfter;
        bool repliedAfter;
    };
    for (const FormCase& c : {FormCase{RefreshForm::Updater, false, true}, FormCase{RefreshForm::Manual, true, false}}) {
        // Both flags are raised in each round, so the checks see which one the form lowers and
        // also that it leaves the other alone.
        session.Flags().edidReady.Raise();
        session.Flags().edidReplied.Raise();
        session.EditSnapshot([&](DeviceSnapshot& s) { s.edid[0] = {0, 0x81}; });
        page.ShowEdidTable(c.form);
        EXPECT_EQ(Combo(1)->currentIndex(), 0);
        EXPECT_EQ(session.Flags().edidReady.IsRaised(), c.readyAfter);
        EXPECT_EQ(session.Flags().edidReplied.IsRaised(), c.repliedAfter);
        // Puts the combo back to index 2, so that index 0 in the next round proves that the other
        // form has drawn the table as well.
        Show(1, {2, 0x02});
    }
}

// ---- Apply ------------------------------------------------------------------

struct ApplyCase {
    const char* name;
    int input;
    std::optional<EdidEntry> shown;  // a device report shown first
    std::optional<int> choice;       // then the operator's mode choice
    std::vector<int> clicks;         // then the option controls clicked
    std::string bytes;
};

TEST_F(EdidPage, ApplySendsTheInputsModeAndOptions)
{
    // A command holds the input's own code, then mode and options as two lower-case hex digits
    // each. For input 5, HDR, 36Bit, 5.1CH and 3D give 0x80 + 0x20 + 0x04 + 0x01 = 0xA5, sent as
    // "a5"; the 2.0CH checked at the start is gone because 5.1CH replaces it.
    const std::vector<ApplyCase> cases = {
        {"1080P with HDR and 2.0CH", 1, {}, 0, {1270}, "@T 05 00 82 !"},
        {"4K2K@30 with HDR, 36Bit, 5.1CH and 3D", 5, {}, 1, {1302, 1304, 1307, 1309}, "@T 15 01 a5 !"},
        {"Copy From TV8 unchecks every option", 8, {}, 11, {}, "@T 18 0b 00 !"},
        {"only 3D", 2, EdidEntry{0, 0x01}, {}, {}, "@T 06 00 01 !"},
        {"nothing checked", 3, EdidEntry{1, 0x00}, {}, {}, "@T 07 01 00 !"},
        {"the hidden 48Bit still goes out", 4, EdidEntry{2, 0x42}, {}, {}, "@T 08 02 42 !"},
        {"1080P never keeps 48Bit", 6, EdidEntry{0, 0x40}, {}, {}, "@T 16 00 00 !"},
        {"disabled options that a report left checked", 7, EdidEntry{3, 0xFF}, {}, {}, "@T 17 03 8f !"},
        {"no mode shown: empty mode code", 7, EdidEntry{12, 0x00}, {}, {}, "@T 17  02 !"},
        {"YC444 over YC420 with 3D", 2, {}, 3, {1285}, "@T 06 03 03 !"},
    };
    for (const ApplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Inputs 2 and 7 occur twice, so each case starts again from YC420 with 2.0CH. The row
        // without a mode depends on it: mode 12 keeps these options, which is where its "02" comes
        // from.
        Show(c.input, {2, 0x02});
        if (c.shown)
            Show(c.input, *c.shown);
        if (c.choice)
            Choose(c.input, *c.choice);
        for (int id : c.clicks)
            Click(id);
        const OptionState before = Options(c.input);
        const int modeBefore = Combo(c.input)->currentIndex();

        Click(kApplyIds[c.input - 1]);

        EXPECT_EQ(Sent(c.bytes.size()), c.bytes);
        EXPECT_EQ(Options(c.input), before);  // "Apply" changes no control
        EXPECT_EQ(Combo(c.input)->currentIndex(), modeBefore);
    }
    // An ordinary command has 13 bytes. Without the two mode digits 11 remain, with the spaces on
    // both sides of the gap still there.
    EXPECT_EQ(std::string("@T 17  02 !").size(), 11u);
    EXPECT_TRUE(boxes.Boxes().empty());
}

// ---- Read and its deadline ----------------------------------------------------

TEST_F(EdidPage, EveryReadButtonAsksForAllInputsAndStartsTheDeadline)
{
    session.Flags().edidReplied.Raise();
    for (int id : kReadIds) {
        SCOPED_TRACE(id);
        Click(id);
        EXPECT_EQ(Sent(13), "#upper:80/300");
        EXPECT_TRUE(DeadlineStarted());
        EXPECT_EQ(page.Timers().Period(protocol::TIMER_EDID_REPLY), 2000);
        // Handing over the tick directly ends the deadline without waiting two seconds, so the
        // next round sees a fresh start. The raised flag makes the tick show the table instead of
        // opening a box, and it must be raised again because the tick lowers it.
        page.OnTimer(protocol::TIMER_EDID_REPLY);
        session.Flags().edidReplied.Raise();
    }
    // The request itself never lowers the replied flag.
    Click(kReadIds[0]);
    EXPECT_EQ(Sent(13), "#upper:80/300");
    EXPECT_TRUE(session.Flags().edidReplied.IsRaised());
}

TEST_F(EdidPage, DeadlineWithAReplyShowsAllEightInputs)
{
    Click(kReadIds[5]);
    EXPECT_EQ(Sent(13), "#upper:80/300");
    // Input k + 1 gets mode k, so after the deadline each combo must stand at its own index. This
    // also shows that "Read" of input 6 brings up all the inputs, not just that one.
    for (std::size_t k = 0; k < 8; ++k)
        session.EditSnapshot([&](DeviceSnapshot& s) { s.edid[k] = {static_cast<std::uint8_t>(k), 0x81}; });
    session.Flags().edidReplied.Raise();
    session.Flags().edidReady.Raise();

    const auto shown = Shown();
    EXPECT_TRUE(PeriodAfter(RequestWritten(), shown, 2000ms));

    for (int input = 1; input <= 8; ++input)
        EXPECT_EQ(Combo(input)->currentIndex(), input - 1) << input;
    EXPECT_EQ(Options(1), (OptionState{0x81, 0xBF}));
    EXPECT_FALSE(session.Flags().edidReplied.IsRaised());
    EXPECT_TRUE(session.Flags().edidReady.IsRaised());  // the updater's flag is not this form's
    EXPECT_FALSE(page.Timers().IsRunning(protocol::TIMER_EDID_REPLY));
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(EdidPage, DeadlineWithoutAReplyShowsTheTimeoutBoxAndKeepsTheControls)
{
    Click(kReadIds[0]);
    EXPECT_EQ(Sent(13), "#upper:80/300");
    session.EditSnapshot([&](DeviceSnapshot& s) { s.edid.fill({11, 0x00}); });  // stored, but not announced

    const auto timedOut = BoxShown(1);
    EXPECT_TRUE(PeriodAfter(RequestWritten(), timedOut, 2000ms));

    ASSERT_EQ(boxes.Boxes().size(), 1u);
    const MessageBoxRecorder::Box& box = boxes.Boxes()[0];
    EXPECT_EQ(box.owner, &page);
    EXPECT_EQ(box.caption, "ERROR");
    EXPECT_EQ(box.text, kTimeoutText);
    EXPECT_EQ(box.icon, MessageIcon::Error);
    EXPECT_EQ(box.buttons, MessageButtons::Ok);
    EXPECT_FALSE(page.Timers().IsRunning(protocol::TIMER_EDID_REPLY));
    // The snapshot holds mode 11 for every input by now. Combos still at index 2 with the initial
    // options therefore prove that the timeout drew nothing.
    for (int input = 1; input <= 8; ++input) {
        EXPECT_EQ(Combo(input)->currentIndex(), 2);
        EXPECT_EQ(Options(input), kInitialOptions);
    }
}

TEST_F(EdidPage, AnEarlierFrameSatisfiesOneReadOnly)
{
    session.Flags().edidReplied.Raise();  // left by the frame that answered the start-up poll
    session.EditSnapshot([&](DeviceSnapshot& s) { s.edid.fill({0, 0x02}); });
    Click(kReadIds[2]);
    EXPECT_EQ(Sent(13), "#upper:80/300");
    const auto shown = Shown();
    EXPECT_TRUE(PeriodAfter(RequestWritten(0), shown, 2000ms));
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(Combo(3)->currentText(), "1080P");

    // The first deadline lowered the flag and nothing has raised it since, so the same click now
    // ends in the box although the snapshot still holds a full table.
    Click(kReadIds[2]);
    EXPECT_EQ(Sent(13), "#upper:80/300");
    const auto timedOut = BoxShown(1);
    EXPECT_TRUE(PeriodAfter(RequestWritten(1), timedOut, 2000ms));
    EXPECT_EQ(boxes.Texts(), QStringList{kTimeoutText});
}

TEST_F(EdidPage, OtherTimerIdsAreNotTheDeadline)
{
    Click(kReadIds[7]);
    EXPECT_EQ(Sent(13), "#upper:80/300");
    ASSERT_TRUE(DeadlineStarted());
    // With the flag up, a tick wrongly taken for the deadline would show the table and lower it,
    // so the checks below would notice.
    session.Flags().edidReplied.Raise();
    for (int id : {protocol::TIMER_NAME_REPLY, protocol::TIMER_ROUTING_REPLY, protocol::TIMER_NET_REPLY})
        page.OnTimer(id);
    EXPECT_TRUE(page.Timers().IsRunning(protocol::TIMER_EDID_REPLY));
    EXPECT_TRUE(session.Flags().edidReplied.IsRaised());
    EXPECT_TRUE(boxes.Boxes().empty());
    page.OnTimer(protocol::TIMER_EDID_REPLY);
}

TEST_F(EdidPage, WithThePortClosedApplySendsNothingAndReadTimesOut)
{
    session.ClosePort();
    // Nothing is written with the port closed, so there is no request time to count from and the
    // clock is read before the first click. The expected 2200 ms are two pauses of 100 ms plus the
    // period of 2000 ms.
    const auto clicked = event_timing::Clock::now();
    Click(kApplyIds[0]);
    Click(kReadIds[0]);
    // Two pauses, the one of Apply's command and Read's own, then the whole period.
    EXPECT_TRUE(PeriodAfter(clicked, BoxShown(1), 2200ms));
    EXPECT_EQ(boxes.Texts(), QStringList{kTimeoutText});
    EXPECT_EQ(pty.ReadNow(), "");
    EXPECT_TRUE(writes->All().empty());
}

}  // namespace
