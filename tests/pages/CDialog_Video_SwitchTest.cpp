// The routing page: its controls, what each click sends and shows, the routing
// table shown in both forms, the "Status" deadline and the log.
#include "CDialog_Video_Switch.h"

#include "ControlId.h"
#include "DeviceSession.h"
#include "EventTiming.h"
#include "MatrixSimulator.h"
#include "Protocol.h"
#include "PtyPair.h"
#include "RuntimeFolder.h"
#include "TimedWriteDevice.h"
#include "WindowTimers.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using event_timing::PeriodAfter;
using event_timing::TimeWhen;
using Page = CDialog_Video_Switch;

// Rows 0 to 7 are outputs 1 to 8, row 8 is "Output All".
constexpr int kRows = 9;
constexpr int kAllRow = 8;
constexpr int kClearId = 1017;
constexpr int kLogId = 1218;
constexpr int kStatusId = 1219;
constexpr int kAllBoxId = 1217;

const std::array<std::string, 8> kOutputCodes = {"00", "01", "02", "03", "11", "12", "13", "14"};
const std::array<std::string, 8> kInputCodes = {"00", "01", "02", "03", "04", "05", "06", "07"};

int RadioId(int row, int input)  // input from 1
{
    return row == kAllRow ? 1159 + input : 1096 + 8 * row + (input - 1);
}

int BoxId(int row)
{
    return row == kAllRow ? kAllBoxId : 1209 + row;
}

QString Displayed(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// What the page shows: per row the checked input (0 for none, -1 for more
// than one) and the number box's text.
struct Shown {
    std::array<int, kRows> checked{};
    std::array<QString, kRows> boxes{};
    bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& shown, std::ostream* out)
{
    for (int row = 0; row < kRows; ++row)
        *out << "\n  row " << row + 1 << ": checked " << shown.checked[row] << ", box \""
             << shown.boxes[row].toStdString() << '"';
}

Shown Uniform(int input)
{
    Shown shown;
    shown.checked.fill(input);
    shown.boxes.fill(QString::number(input));
    return shown;
}

// The page is never shown: nothing here depends on it being on screen, and
// painting its log's scroll bar hands fills to Qt's own worker threads, a
// hand-over inside Qt that the thread sanitizer cannot follow.
class RoutingPage : public ::testing::Test {
protected:

    template <class T = QWidget>
    T* Control(int id) const
    {
        return ControlId::Get<T>(&page, id);
    }
    QPushButton* Radio(int row, int input) const { return Control<QPushButton>(RadioId(row, input)); }
    QLineEdit* Box(int row) const { return Control<QLineEdit>(BoxId(row)); }
    QPlainTextEdit* Log() const { return Control<QPlainTextEdit>(kLogId); }
    // The deadline starts once its request has been written.
    bool DeadlineStarted()
    {
        return QTest::qWaitFor([&] { return page.Timers().IsRunning(protocol::TIMER_ROUTING_REPLY); }, 5000);
    }

    Shown Read() const
    {
        Shown shown;
        for (int row = 0; row < kRows; ++row) {
            for (int input = 1; input <= 8; ++input) {
                if (Radio(row, input)->isChecked())
                    shown.checked[row] = shown.checked[row] == 0 ? input : -1;
            }
            shown.boxes[row] = Box(row)->text();
        }
        return shown;
    }

    void ExpectLog(const QString& expected) const
    {
        EXPECT_EQ(page.LogValue(), expected);
        EXPECT_EQ(Log()->toPlainText(), Displayed(expected));
    }

    // When the routing request went on the line: the deadline counts from there.
    WriteTimes::Clock::time_point RequestWritten(std::size_t index = 0) const
    {
        const auto times = writes->TimesOf("#upper:80/200");
        return index < times.size() ? times[index] : WriteTimes::Clock::time_point::max();
    }
    // Until the log has grown by a line that ends with ending: the time it did.
    std::optional<event_timing::Clock::time_point> Logged(const QString& ending)
    {
        const QString before = page.LogValue();
        return TimeWhen([&] { return page.LogValue() != before && page.LogValue().endsWith(ending); }, 5s);
    }

    std::shared_ptr<WriteTimes> writes = std::make_shared<WriteTimes>();
    DeviceSession session{std::make_unique<TimedWriteDevice>(writes)};
    Page page{session};
};

// The page's end of the line is a pseudo-terminal; the test reads the exact bytes.
class RoutingPageOnPty : public RoutingPage {
protected:
    void SetUp() override
    {
        RoutingPage::SetUp();
        ASSERT_TRUE(pty.Valid());
        ASSERT_TRUE(session.OpenChannel(pty.SlavePath(), 115200));
    }
    void TearDown() override { session.ClosePort(); }

    PtyPair pty;
};

TEST_F(RoutingPage, BuildsNineRowsOfEightPushLikeRadiosWithNumberBoxes)
{
    EXPECT_EQ(page.font().family(), QStringLiteral("MS Shell Dlg"));
    EXPECT_EQ(page.font().pointSize(), 8);

    std::map<QString, QRect> groups;
    for (const QGroupBox* group : page.findChildren<QGroupBox*>())
        groups[group->title()] = group->geometry();
    ASSERT_EQ(groups.size(), 9u);

    int previousBottom = -1;
    for (int row = 0; row < kRows; ++row) {
        SCOPED_TRACE(row);
        const QString caption = row == kAllRow ? QStringLiteral("Output All") : QStringLiteral("Output%1").arg(row + 1);
        ASSERT_TRUE(groups.count(caption)) << caption.toStdString();
        const QRect group = groups[caption];
        EXPECT_GT(group.top(), previousBottom) << "rows stand one below the other";
        previousBottom = group.bottom();

        int previousRight = -1;
        for (int input = 1; input <= 8; ++input) {
            const QPushButton* radio = Radio(row, input);
            EXPECT_EQ(radio->text(), QString::number(input));
            EXPECT_TRUE(radio->isCheckable());
            EXPECT_FALSE(radio->isChecked());
            EXPECT_EQ(radio->font().family(), QStringLiteral("MS Shell Dlg"));
            EXPECT_TRUE(group.contains(radio->geometry()));
            EXPECT_GT(radio->geometry().left(), previousRight);
            previousRight = radio->geometry().right();
        }
        const QLineEdit* box = Box(row);
        EXPECT_TRUE(box->isReadOnly());
        EXPECT_TRUE(box->hasFrame());
        EXPECT_EQ(box->text(), QString());
        EXPECT_EQ(box->font().family(), QStringLiteral("Microsoft YaHei"));
        EXPECT_EQ(box->font().pointSize(), 20);
        EXPECT_EQ(box->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        EXPECT_EQ(box->textMargins().top(), 3);
        EXPECT_TRUE(group.contains(box->geometry()));
        EXPECT_GT(box->geometry().left(), previousRight) << "the number box ends the row";
    }
}

TEST_F(RoutingPage, PlacesStatusClearAndTheLogRightOfTheRows)
{
    const auto* status = Control<QPushButton>(kStatusId);
    const auto* clear = Control<QPushButton>(kClearId);
    EXPECT_EQ(status->text(), QStringLiteral("Status"));
    EXPECT_EQ(clear->text(), QStringLiteral("Clear"));
    EXPECT_FALSE(status->isCheckable());
    EXPECT_EQ(status->geometry().top(), clear->geometry().top());
    EXPECT_LT(status->geometry().right(), clear->geometry().left());

    int rowsRight = 0;
    int allRowBottom = 0;
    for (const QGroupBox* group : page.findChildren<QGroupBox*>()) {
        rowsRight = std::max(rowsRight, group->geometry().right());
        if (group->title() == QStringLiteral("Output All"))
            allRowBottom = group->geometry().bottom();
    }
    EXPECT_GT(status->geometry().left(), rowsRight);

    const QPlainTextEdit* log = Log();
    EXPECT_TRUE(log->isReadOnly());
    EXPECT_EQ(log->toPlainText(), QString());
    EXPECT_EQ(log->font().family(), QStringLiteral("Microsoft YaHei"));
    EXPECT_EQ(log->font().pointSize(), 10);
    EXPECT_EQ(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(log->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_GT(log->geometry().left(), rowsRight);
    EXPECT_GT(log->geometry().top(), status->geometry().bottom());
    EXPECT_EQ(log->geometry().bottom(), allRowBottom);
    EXPECT_EQ(page.LogValue(), QString());
}

// The commands of a few buttons, as the device's documentation lists them.
const std::map<int, std::string> kDocumentedCommands = {
    {1096, "@T 00 00 !"},  // output 1, input 1
    {1128, "@T 11 00 !"},  // output 5, input 1: outputs 5 to 8 run 11 to 14
    {1130, "@T 11 02 !"},  // output 5, input 3
    {1138, "@T 12 02 !"},  // output 6, input 3
    {1159, "@T 14 07 !"},  // output 8, input 8
    {1164, "@T 04 04 !"},  // input 5 to all outputs
};

TEST_F(RoutingPageOnPty, EveryRadioSendsItsCommandAndShowsTheRoutingAtOnce)
{
    // All 72 radios in an order that mixes "Output All" clicks among the
    // others, so each kind of click meets the other's leftovers.
    Shown expected;
    QString expectedLog;
    std::vector<std::pair<int, std::string>> sent;
    for (int k = 0; k < 72; ++k) {
        const int offset = (k * 5) % 72;
        const int row = offset / 8;
        const int input = offset % 8 + 1;
        const int id = RadioId(row, input);
        SCOPED_TRACE(id);
        if (row == kAllRow) {
            expected = Uniform(input);
            expectedLog += QStringLiteral("Set Input %1 to All Output !\r\n").arg(input);
            sent.emplace_back(id, "@T 04 " + kInputCodes[input - 1] + " !");
        } else {
            expected.checked[row] = input;
            expected.checked[kAllRow] = 0;
            expected.boxes[row] = QString::number(input);
            expected.boxes[kAllRow].clear();
            expectedLog += QStringLiteral("Set Input %1 to Output %2!\r\n").arg(input).arg(row + 1);
            sent.emplace_back(id, "@T " + kOutputCodes[row] + ' ' + kInputCodes[input - 1] + " !");
        }
        Control<QPushButton>(id)->click();
        ASSERT_EQ(Read(), expected);
    }
    ExpectLog(expectedLog);
    QScrollBar* bar = Log()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "the newest line stays in view";

    // Each command is ten characters with no terminator, so the line holds
    // exactly their concatenation.
    // Each click queued its command; the line takes them a pause apart.
    const std::string line = pty.Read(720, 30s);
    ASSERT_EQ(line.size(), 720u);
    std::set<int> documented;
    for (std::size_t k = 0; k < sent.size(); ++k) {
        const std::string command = line.substr(10 * k, 10);
        EXPECT_EQ(command, sent[k].second) << "radio " << sent[k].first;
        if (const auto it = kDocumentedCommands.find(sent[k].first); it != kDocumentedCommands.end()) {
            EXPECT_EQ(command, it->second) << "radio " << sent[k].first;
            documented.insert(it->first);
        }
    }
    EXPECT_EQ(documented.size(), kDocumentedCommands.size());
    EXPECT_EQ(pty.ReadNow(), "");
}

TEST_F(RoutingPage, TheLogKeepsItsNewestThousandLines)
{
    // A live connection logs every routing report; a day of them must not
    // grow the page without end.
    for (int report = 1; report <= Page::kLogLineLimit + 250; ++report) {
        session.EditSnapshot([&](DeviceSnapshot& s) { s.routing.fill(static_cast<std::uint8_t>(report % 8)); });
        page.ShowRoutingTable(RefreshForm::Updater);
    }
    page.ShowRoutingTable(RefreshForm::Manual);

    QString expected;
    for (int line = 1; line < Page::kLogLineLimit; ++line)
        expected += QStringLiteral("Auto data refresh succeeded !\r\n");
    expected += QStringLiteral("Manual data refresh succeeded !\r\n");
    ExpectLog(expected);
    EXPECT_EQ(Log()->verticalScrollBar()->value(), Log()->verticalScrollBar()->maximum()) << "the newest line in view";
}

TEST_F(RoutingPage, AFullLogDropsAsManyOfItsOldestLinesAsAnEntryBrings)
{
    // Every seventh line differs, so a line too many or too few dropped shows
    // as a shifted pattern.
    const auto lineOf = [](int k) {
        return k % 7 == 0 ? QStringLiteral("Manual data refresh succeeded !\r\n")
                          : QStringLiteral("Auto data refresh succeeded !\r\n");
    };
    for (int k = 1; k <= Page::kLogLineLimit; ++k)
        page.ShowRoutingTable(k % 7 == 0 ? RefreshForm::Manual : RefreshForm::Updater);
    QString expected;
    for (int k = 1; k <= Page::kLogLineLimit; ++k)
        expected += lineOf(k);
    ExpectLog(expected);

    page.OnStatus();  // two lines in one entry: the two oldest go
    page.ShowRoutingTable(RefreshForm::Manual);
    expected.clear();
    for (int k = 4; k <= Page::kLogLineLimit; ++k)
        expected += lineOf(k);
    expected += QStringLiteral("Get All Ports\r\nWaiting...\r\nManual data refresh succeeded !\r\n");
    ExpectLog(expected);
    EXPECT_EQ(Log()->document()->firstBlock().text(), QStringLiteral("Auto data refresh succeeded !"));
    EXPECT_EQ(Log()->blockCount(), Page::kLogLineLimit + 1) << "the lines, and the empty block after the last";
}

TEST_F(RoutingPageOnPty, ClearEmptiesTheLogAndSendsNothing)
{
    Radio(0, 1)->click();
    Radio(5, 3)->click();
    ASSERT_EQ(pty.Read(20, 5s), "@T 00 00 !@T 12 02 !");
    ExpectLog(QStringLiteral("Set Input 1 to Output 1!\r\nSet Input 3 to Output 6!\r\n"));

    const Shown before = Read();
    Control<QPushButton>(kClearId)->click();
    ExpectLog(QString());
    EXPECT_EQ(Read(), before) << "only the log is emptied";
    EXPECT_EQ(pty.ReadNow(), "");

    Radio(0, 2)->click();
    ExpectLog(QStringLiteral("Set Input 2 to Output 1!\r\n"));
    EXPECT_EQ(Log()->document()->firstBlock().text(), QStringLiteral("Set Input 2 to Output 1!"));
}

struct TableCase {
    const char* name;
    RoutingTable routing;
    Shown shown;
};

void PrintTo(const TableCase& table, std::ostream* out)
{
    *out << table.name;
}

Shown Rows(std::array<int, 8> checked, std::array<const char*, 8> boxes, int allChecked = 0, const char* allBox = "")
{
    Shown shown;
    for (int row = 0; row < 8; ++row) {
        shown.checked[row] = checked[row];
        shown.boxes[row] = QString::fromLatin1(boxes[row]);
    }
    shown.checked[kAllRow] = allChecked;
    shown.boxes[kAllRow] = QString::fromLatin1(allBox);
    return shown;
}

const TableCase kTables[] = {
    {"AllEqual", {2, 2, 2, 2, 2, 2, 2, 2}, Uniform(3)},
    {"Diagonal", {0, 1, 2, 3, 4, 5, 6, 7}, Rows({1, 2, 3, 4, 5, 6, 7, 8}, {"1", "2", "3", "4", "5", "6", "7", "8"})},
    // The upper two bits are ignored, also when comparing entries.
    {"UpperBitsIgnored", {0x01, 0xC1, 0x41, 0x81, 0x01, 0xC1, 0x01, 0x01}, Uniform(2)},
    {"UpperBitsOneDiffers", {0xC1, 0x01, 0x41, 0x01, 0x81, 0x01, 0x01, 0xC2},
     Rows({2, 2, 2, 2, 2, 2, 2, 3}, {"2", "2", "2", "2", "2", "2", "2", "3"})},
    // An entry of 8 or more names no input: its row checks nothing (least of
    // all a radio of the next row) and its box shows the number.
    {"OutOfRange", {0x08, 0x3F, 0xC8, 0x00, 0x07, 0x09, 0x10, 0x03},
     Rows({0, 0, 0, 1, 8, 0, 0, 4}, {"9", "64", "9", "1", "8", "10", "17", "4"})},
    {"OutOfRangeAllEqual", {0x08, 0x48, 0x08, 0xC8, 0x08, 0x08, 0x08, 0x88},
     Rows({0, 0, 0, 0, 0, 0, 0, 0}, {"9", "9", "9", "9", "9", "9", "9", "9"}, 0, "9")},
};

struct FormCase {
    const char* name;
    RefreshForm form;
    const char* logLine;
    bool readyAfter;
    bool repliedAfter;
};

const FormCase kForms[] = {
    {"Updater", RefreshForm::Updater, "Auto data refresh succeeded !\r\n", false, true},
    {"Manual", RefreshForm::Manual, "Manual data refresh succeeded !\r\n", true, false},
};

void PrintTo(const FormCase& form, std::ostream* out)
{
    *out << form.name;
}

class ShowRoutingTableTest : public RoutingPage,
                             public ::testing::WithParamInterface<std::tuple<TableCase, FormCase>> {};

TEST_P(ShowRoutingTableTest, ShowsTheTableLowersTheFormsFlagAndLogs)
{
    // Not a structured binding: clang 14, which builds the sanitizer runs, cannot capture one in a lambda.
    const TableCase& table = std::get<0>(GetParam());
    const FormCase& form = std::get<1>(GetParam());
    // Whatever the page showed before goes: here input 6 everywhere.
    session.EditSnapshot([&](DeviceSnapshot& s) { s.routing.fill(5); });
    page.ShowRoutingTable(RefreshForm::Updater);
    ASSERT_EQ(Read(), Uniform(6));
    Control<QPushButton>(kClearId)->click();

    session.EditSnapshot([&](DeviceSnapshot& s) { s.routing = table.routing; });
    session.Flags().routingReady.Raise();
    session.Flags().routingReplied.Raise();
    page.ShowRoutingTable(form.form);

    EXPECT_EQ(Read(), table.shown);
    EXPECT_EQ(session.Flags().routingReady.IsRaised(), form.readyAfter);
    EXPECT_EQ(session.Flags().routingReplied.IsRaised(), form.repliedAfter);
    // Only the one line: the radios the page checked itself ran no handler.
    ExpectLog(QString::fromLatin1(form.logLine));
}

INSTANTIATE_TEST_SUITE_P(Tables, ShowRoutingTableTest, ::testing::Combine(::testing::ValuesIn(kTables), ::testing::ValuesIn(kForms)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

struct StatusCase {
    const char* name;
    bool repliedAtTick;
    const char* lastLine;
};

void PrintTo(const StatusCase& status, std::ostream* out)
{
    *out << status.name;
}

class StatusTest : public RoutingPageOnPty, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, SendsTheRequestAndDecidesAtTheDeadline)
{
    const StatusCase& status = GetParam();
    Radio(2, 4)->click();
    ASSERT_EQ(pty.Read(10, 5s), "@T 02 03 !");
    Control<QPushButton>(kClearId)->click();
    const Shown before = Read();

    session.EditSnapshot([&](DeviceSnapshot& s) { s.routing = {7, 6, 5, 4, 3, 2, 1, 0}; });
    Control<QPushButton>(kStatusId)->click();
    EXPECT_EQ(pty.Read(13, 5s), "#upper:80/200");
    ASSERT_TRUE(DeadlineStarted());
    EXPECT_EQ(page.Timers().Period(protocol::TIMER_ROUTING_REPLY), 2000);
    ExpectLog(QStringLiteral("Get All Ports\r\nWaiting...\r\n"));
    EXPECT_EQ(Read(), before) << "nothing is shown before the deadline";

    page.OnTimer(protocol::TIMER_EDID_REPLY);  // not this page's timer
    EXPECT_TRUE(page.Timers().IsRunning(protocol::TIMER_ROUTING_REPLY));
    ExpectLog(QStringLiteral("Get All Ports\r\nWaiting...\r\n"));

    if (status.repliedAtTick)
        session.Flags().routingReplied.Raise();
    // The real tick, two seconds after the request went on the line.
    const auto shown = Logged(QString::fromLatin1(status.lastLine));
    EXPECT_TRUE(PeriodAfter(RequestWritten(), shown, 2000ms));

    EXPECT_FALSE(page.Timers().IsRunning(protocol::TIMER_ROUTING_REPLY));
    EXPECT_FALSE(session.Flags().routingReplied.IsRaised());
    ExpectLog(QStringLiteral("Get All Ports\r\nWaiting...\r\n") + QString::fromLatin1(status.lastLine));
    EXPECT_EQ(Read(), status.repliedAtTick
                          ? Rows({8, 7, 6, 5, 4, 3, 2, 1}, {"8", "7", "6", "5", "4", "3", "2", "1"})
                          : before);
    EXPECT_EQ(pty.ReadNow(), "");
}

INSTANTIATE_TEST_SUITE_P(Deadline, StatusTest,
                         ::testing::Values(StatusCase{"Replied", true, "Manual data refresh succeeded !\r\n"},
                                           StatusCase{"NoReply", false, "Set Fail! Manual refresh timeout...\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RoutingPageOnPty, AFrameThatAnswersStatusIsShownTwiceAndTheNextStatusTimesOut)
{
    // The parser stores the frame and raises both flags; the updater shows it
    // first, the deadline again, and nothing new comes for the second request.
    session.EditSnapshot([&](DeviceSnapshot& s) { s.routing.fill(4); });
    session.Flags().routingReady.Raise();
    session.Flags().routingReplied.Raise();
    page.ShowRoutingTable(RefreshForm::Updater);
    EXPECT_FALSE(session.Flags().routingReady.IsRaised());
    EXPECT_TRUE(session.Flags().routingReplied.IsRaised());

    Control<QPushButton>(kStatusId)->click();
    const auto shown = Logged("Manual data refresh succeeded !\r\n");
    EXPECT_TRUE(PeriodAfter(RequestWritten(0), shown, 2000ms));
    EXPECT_FALSE(session.Flags().routingReplied.IsRaised());
    EXPECT_EQ(Read(), Uniform(5));

    Control<QPushButton>(kStatusId)->click();
    const auto timedOut = Logged("Set Fail! Manual refresh timeout...\r\n");
    EXPECT_TRUE(PeriodAfter(RequestWritten(1), timedOut, 2000ms));
    EXPECT_EQ(Read(), Uniform(5));

    ExpectLog(QStringLiteral("Auto data refresh succeeded !\r\n"
                             "Get All Ports\r\nWaiting...\r\n"
                             "Manual data refresh succeeded !\r\n"
                             "Get All Ports\r\nWaiting...\r\n"
                             "Set Fail! Manual refresh timeout...\r\n"));
    EXPECT_EQ(pty.Read(26, 5s), "#upper:80/200#upper:80/200");
}

TEST_F(RoutingPage, StatusWithNoPortOpenStillWaitsForItsDeadline)
{
    const auto clicked = event_timing::Clock::now();
    Control<QPushButton>(kStatusId)->click();
    // After the pause, with no port to write to, then the whole period.
    EXPECT_TRUE(PeriodAfter(clicked, Logged("Set Fail! Manual refresh timeout...\r\n"), 2100ms));
    EXPECT_TRUE(writes->All().empty());
    ExpectLog(QStringLiteral("Get All Ports\r\nWaiting...\r\nSet Fail! Manual refresh timeout...\r\n"));
    EXPECT_EQ(Read(), Shown{});
}

// Against the simulated matrix: what it receives, the routing it then holds,
// and its answer to "Status" shown at the deadline.
class RoutingPageOnSimulator : public RoutingPage {
protected:
    void SetUp() override
    {
        RoutingPage::SetUp();
        ASSERT_TRUE(simulator.Start());
        ASSERT_TRUE(session.OpenChannel(simulator.PortName(), 115200));
    }
    void TearDown() override { session.ClosePort(); }

    RuntimeFolder folder;
    MatrixSimulator simulator;
};

TEST_F(RoutingPageOnSimulator, TheDeviceTakesTheRoutingTheRadiosSend)
{
    simulator.SetState(MatrixState::FactoryDefaults());
    Radio(5, 3)->click();
    Radio(7, 8)->click();
    ASSERT_TRUE(simulator.WaitForCommands(2, 5s));
    EXPECT_EQ(simulator.State().routing, (RoutingTable{0, 1, 2, 3, 4, 2, 6, 7}));

    Radio(kAllRow, 5)->click();
    Radio(0, 1)->click();
    Radio(4, 3)->click();
    ASSERT_TRUE(simulator.WaitForCommands(5, 5s));
    EXPECT_EQ(simulator.CommandLog(),
              (std::vector<std::string>{"@T 12 02 !", "@T 14 07 !", "@T 04 04 !", "@T 00 00 !", "@T 11 02 !"}));
    EXPECT_EQ(simulator.State().routing, (RoutingTable{0, 4, 4, 4, 2, 4, 4, 4}));
    EXPECT_EQ(Read(), Rows({1, 5, 5, 5, 3, 5, 5, 5}, {"1", "5", "5", "5", "3", "5", "5", "5"}));
}

TEST_F(RoutingPageOnSimulator, StatusShowsTheDevicesRoutingAtTheDeadline)
{
    MatrixState device = MatrixState::FactoryDefaults();
    device.routing = {7, 7, 0, 1, 2, 3, 4, 5};
    simulator.SetState(device);

    Control<QPushButton>(kStatusId)->click();
    ASSERT_TRUE(simulator.WaitForCommands(1, 5s));
    EXPECT_EQ(simulator.CommandLog(), std::vector<std::string>{"#upper:80/200"});
    // What the main window does on each receive notice, until the frame is in.
    // The loop turns meanwhile, so the deadline starts as the request is written.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!session.Flags().routingReplied.IsRaised() && std::chrono::steady_clock::now() < deadline) {
        session.ReceiveQueued();
        QTest::qWait(20);
    }
    ASSERT_TRUE(session.Flags().routingReplied.IsRaised());

    const auto shown = Logged("Manual data refresh succeeded !\r\n");
    EXPECT_TRUE(PeriodAfter(RequestWritten(), shown, 2000ms));
    EXPECT_EQ(Read(), Rows({8, 8, 1, 2, 3, 4, 5, 6}, {"8", "8", "1", "2", "3", "4", "5", "6"}));
    ExpectLog(QStringLiteral("Get All Ports\r\nWaiting...\r\nManual data refresh succeeded !\r\n"));
}

}  // namespace
