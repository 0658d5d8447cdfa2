// The system page: the four confirmed commands, and the free command sent as
// typed or refused whole. The bytes are read off a pseudo-terminal; each send
// pauses 100 ms.

#include "CDialog_System_Config.h"

#include "ControlId.h"
#include "DeviceSession.h"
#include "MessageBoxRecorder.h"
#include "SessionLine.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

namespace {

using Page = CDialog_System_Config;
using Clock = std::chrono::steady_clock;

// Members are built top to bottom and destroyed in reverse, so session must stay above line and
// page, which are both constructed from it.
class SystemConfigPage : public ::testing::Test {
protected:
    // Looking a control up by its ID spares the tests any access to the page's own members.
    QLineEdit* CommandBox() { return ControlId::Get<QLineEdit>(&page, Page::kCommand); }
    QPushButton* Button(int id) { return ControlId::Get<QPushButton>(&page, id); }

    DeviceSession session;
    SessionLine line{session};
    MessageBoxRecorder boxes;
    Page page{session};
};

TEST_F(SystemConfigPage, BuildsItsControlsAndHidesTheRestartButton)
{
    const struct {
        int id;
        const char* text;
    } buttons[] = {{Page::kApply, "Apply"}, {Page::kPowerOn, "On"}, {Page::kPowerOff, "Off"},
                   {Page::kRestart, "隐藏掉了重启功能"}, {Page::kReset, "Reset"}};
    // The ID is streamed into the failure message because the loop would otherwise not show which
    // button differs.
    for (const auto& b : buttons)
        EXPECT_EQ(Button(b.id)->text(), QString::fromUtf8(b.text)) << b.id;
    QStringList groups;
    for (const QGroupBox* group : page.findChildren<QGroupBox*>())
        groups << group->title();
    // List equality covers order and count, so an added, missing or reordered group box fails
    // here.
    EXPECT_EQ(groups, QStringList({"CMD", "Power Ctrl", "System Setting"}));
    ASSERT_EQ(page.findChildren<QLabel*>().size(), 1);
    EXPECT_EQ(page.findChildren<QLabel*>().front()->text(), "Command :");

    // A child of an unshown page reports isVisible() false whatever its own state, so the page has
    // to be shown before hidden and visible buttons can be told apart.
    page.show();
    EXPECT_TRUE(Button(Page::kRestart)->isHidden());
    EXPECT_FALSE(Button(Page::kRestart)->isVisible());
    EXPECT_TRUE(Button(Page::kReset)->isVisible());
    EXPECT_EQ(CommandBox()->font().family(), "Microsoft YaHei");
    EXPECT_EQ(CommandBox()->font().pointSize(), 12);
    EXPECT_TRUE(CommandBox()->text().isEmpty());
    EXPECT_EQ(page.font().pointSize(), 8);
}

// One row per confirmed button: what is clicked, what the box must say, and the bytes expected
// once it is answered with OK.
struct Confirmation {
    const char* name;
    int button;
    const char* caption;
    const char* text;
    std::string bytes;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of Confirmation;
// failures then print the name, not the struct's raw bytes.
void PrintTo(const Confirmation& c, std::ostream* out)
{
    *out << c.name;
}

// Restart belongs here although its button is hidden: click() works on a hidden button as long as
// it is enabled.
const Confirmation kConfirmations[] = {
    {"PowerOn", Page::kPowerOn, "Power On", "Device Will Power Up !", "@T 0F 01 !"},
    {"PowerOff", Page::kPowerOff, "Power Off", "Device Will Power Down !", "@T 0F 00 !"},
    {"Restart", Page::kRestart, "System Restart", "System will restart, Are you sure ?", "@T 50 !"},
    {"Reset", Page::kReset, "Default Setting", "System will set default setting , Are you sure ?", "@T 51 !"},
};

class SystemConfirmation : public SystemConfigPage, public ::testing::WithParamInterface<Confirmation> {};

// Cancel stands for closing the box too: anything but OK sends nothing.
TEST_P(SystemConfirmation, SendsItsCommandOnlyWhenTheOperatorAnswersOk)
{
    const Confirmation& c = GetParam();
    // Both answers are queued before any click and used in order, Cancel for the first box and OK
    // for the second.
    boxes.Answer(MessageAnswer::Cancel);
    boxes.Answer(MessageAnswer::Ok);

    Button(c.button)->click();
    EXPECT_EQ(line.Written(), "") << "after Cancel";
    Button(c.button)->click();
    EXPECT_EQ(line.Written(), c.bytes) << "after OK";

    // Two boxes, since the cancelled click opens one too. Without this check the loop would pass
    // on an empty list.
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    for (const MessageBoxRecorder::Box& box : boxes.Boxes()) {
        EXPECT_EQ(box.owner, nullptr) << "the main window stays usable";
        EXPECT_EQ(box.caption, c.caption);
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.icon, MessageIcon::Information);
        EXPECT_EQ(box.buttons, MessageButtons::OkCancel);
    }
}

// The names become part of the test names, so each must be unique and free of blanks, hence
// "PowerOn".
INSTANTIATE_TEST_SUITE_P(Buttons, SystemConfirmation, ::testing::ValuesIn(kConfirmations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemConfigPage, ApplySendsTheTextInGbkExactlyAsTypedAndEmptiesTheBox)
{
    // Parentheses matter: braces would make a two-character string instead of 127 times 'A'.
    const std::string ascii127(127, 'A');
    // 63 two-byte characters and one ASCII byte: 127 bytes, the most that goes out.
    QString chinese127 = QStringLiteral("B");
    std::string gbk127 = "B";
    for (int i = 0; i < 63; ++i) {
        chinese127 += QStringLiteral("会");
        gbk127 += "\xBB\xE1";
    }
    const struct {
        const char* name;
        QString text;
        std::string bytes;
    } cases[] = {
        {"ascii", QStringLiteral("@T 0F 01 !"), "@T 0F 01 !"},
        {"blanks kept", QStringLiteral("  @T 51 !  "), "  @T 51 !  "},
        {"chinese", QStringLiteral("@T 19 type=会议室 !"), "@T 19 type=\xBB\xE1\xD2\xE9\xCA\xD2 !"},
        {"empty", QString(), ""},
        {"127 ascii bytes", QString::fromStdString(ascii127), ascii127},
        {"127 bytes with chinese", chinese127, gbk127},
    };
    // All cases share one page and one line, so Written() has to yield just the bytes of the
    // latest click for these comparisons to hold.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandBox()->setText(c.text);

        // Taken before the click so that it spans both pauses, 2 x 100 ms. It is only a lower
        // bound, so a slow machine cannot fail it.
        const auto start = Clock::now();
        Button(Page::kApply)->click();
        EXPECT_EQ(line.Written(), c.bytes);
        // An empty text still takes the send path: its pause, then a write of
        // nothing, then the marker's own pause.
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
        EXPECT_TRUE(CommandBox()->text().isEmpty());
    }
    // Checked once after the loop: the recorder is not cleared between cases, so a box from any of
    // them would still be there.
    EXPECT_TRUE(boxes.Boxes().empty()) << "no confirmation, no refusal";
}

TEST_F(SystemConfigPage, ApplyRefusesATextItCannotSendWholeAndKeepsIt)
{
    // 64 characters of two bytes each make 128, one over the limit, which shows that bytes are
    // counted and not characters.
    QString chinese128;
    for (int i = 0; i < 64; ++i)
        chinese128 += QStringLiteral("会");
    const QString notEncodable =
        QStringLiteral("ERROR:The command has a character that GBK cannot encode; nothing was sent");
    const QString tooLong = QStringLiteral("ERROR:The command is too long (up to 127 bytes in GBK); nothing was sent");
    // Each text breaks one rule only, so the expected refusal is unambiguous: the first two are
    // short, the last two fully encodable.
    const struct {
        const char* name;
        QString text;
        QString refusal;
    } cases[] = {
        {"hangul", QStringLiteral("@T 19 type=한 !"), notEncodable},
        {"emoji", QStringLiteral("@T 0F 01 ! \U0001F600"), notEncodable},
        {"128 ascii bytes", QString(128, u'A'), tooLong},
        {"128 bytes of chinese", chinese128, tooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous case's box, so the count of one below belongs to this click alone.
        boxes.Clear();
        CommandBox()->setText(c.text);

        Button(Page::kApply)->click();

        // Has to stop the test on failure, because front() on an empty list is undefined.
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        const MessageBoxRecorder::Box& box = boxes.Boxes().front();
        // Unlike the confirmations, which have no owner, a refusal belongs to the page.
        EXPECT_EQ(box.owner, &page);
        EXPECT_EQ(box.caption, "ERROR");
        EXPECT_EQ(box.text, c.refusal);
        EXPECT_EQ(box.icon, MessageIcon::Error);
        EXPECT_EQ(box.buttons, MessageButtons::Ok);
        EXPECT_EQ(CommandBox()->text(), c.text) << "kept for the operator to correct";
        // Not even the part that could be encoded or would fit may reach the line.
        EXPECT_EQ(line.Written(), "");
    }
}

}  // namespace
