/*
 * Tests the main window through its real widgets, which are looked up by control id, with a fake
 * port map in place of the system's and a recorder in place of real message boxes. A test arranges
 * the ports first and then builds the window, because the port list is read at start-up; it then
 * clicks, types or switches tabs and compares widgets, recorded boxes and written bytes. Port list
 * failures run as a table through both start-up and Search. Where a box blocks its caller, a zero
 * timer set beforehand answers it from inside the box's own event loop.
 */
#include "CAboutDlg.h"
#include "CDialog_Net_Config.h"
#include "CDialog_System_Config.h"
#include "CMyQuilDlg.h"
#include "ControlId.h"
#include "DeviceSession.h"
#include "FakeSerialPortMap.h"
#include "MessageBoxRecorder.h"
#include "SessionLine.h"
#include "TcpSocket.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

// Googletest finds this by the namespace of QSize, so it has to stay in the global one and outside
// the unnamed namespace below. A failed size check then prints, say, 640x480 instead of raw bytes.
void PrintTo(const QSize& size, std::ostream* out)
{
    *out << size.width() << "x" << size.height();
}

namespace {

const QString kOpenError = "Open Registry Error!please Refresh again!";
const QString kInfoError = "Getting Info Error!please Refresh again!";
const QString kEnumError = "Enum Registry Error or No More Items!please Refresh again!";
// A port value that can't be read has two wordings, this one at start-up and kSearchValueError
// after Search; the other failures use one text for both.
const QString kStartUpValueError = "Please check the port and Try again!";
const QString kSearchValueError = "Can not get the name of the port,please Refresh again!";

// The window is a local of each test and so is destroyed before the session, port map and recorder
// it works with.
class MainWindowTest : public ::testing::Test {
protected:
    std::unique_ptr<CMyQuilDlg> MakeWindow()
    {
        auto window = std::make_unique<CMyQuilDlg>(session, ports);
        // Shown at once, because isVisible() is false for any child of a hidden window and the
        // page checks would prove nothing.
        window->show();
        return window;
    }

    QComboBox* PortList(CMyQuilDlg& w) { return ControlId::Get<QComboBox>(&w, CMyQuilDlg::kPortList); }
    QLineEdit* NameBox(CMyQuilDlg& w) { return ControlId::Get<QLineEdit>(&w, CMyQuilDlg::kNameBox); }
    // Returned as a whole list, so one comparison covers the number of ports, their names and
    // their order.
    static QStringList Items(QComboBox* list)
    {
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->itemText(i);
        return items;
    }

    DeviceSession session;
    FakeSerialPortMap ports;
    MessageBoxRecorder boxes;
};

// ---- Start-up ------------------------------------------------------------------

TEST_F(MainWindowTest, StartsWithTheDefaults)
{
    ports.ports = {"ttySIM0", "ttyUSB0"};
    auto window = MakeWindow();

    EXPECT_EQ(window->windowTitle(), "HDMI 2.0 8x8 Matrix");
    auto* baud = ControlId::Get<QComboBox>(window.get(), CMyQuilDlg::kBaudList);
    EXPECT_EQ(Items(baud), QStringList({"2400", "4800", "9600", "19200", "38400", "57600", "115200", "230400",
                                        "260800"}));
    EXPECT_EQ(baud->currentText(), "115200");
    EXPECT_EQ(Items(PortList(*window)), QStringList({"ttySIM0", "ttyUSB0"}));
    EXPECT_EQ(PortList(*window)->currentIndex(), 0);

    auto* tabs = ControlId::Get<QTabBar>(window.get(), CMyQuilDlg::kTabs);
    // Asserted, since the texts below are read by index.
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(0), "Port Set");
    EXPECT_EQ(tabs->tabText(1), "EDID Config");
    EXPECT_EQ(tabs->tabText(2), "IP Config");
    EXPECT_EQ(tabs->tabText(3), "System Config");
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_TRUE(window->Page(0)->isVisible());
    for (int tab = 1; tab < 4; ++tab)
        EXPECT_FALSE(window->Page(tab)->isVisible());

    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_FALSE(window->windowIcon().isNull());
}

TEST_F(MainWindowTest, ControlsCarryTheirIdsKindsAndTexts)
{
    auto window = MakeWindow();
    struct Button {
        int id;
        const char* text;
        bool toggle;
    };
    for (const Button& b : {Button{CMyQuilDlg::kSearch, "Search", false}, Button{CMyQuilDlg::kConnect, "Connect", true},
                            Button{CMyQuilDlg::kGet, "Get", false}, Button{CMyQuilDlg::kEdit, "Edit", true}}) {
        auto* button = ControlId::Find<QPushButton>(window.get(), b.id);
        // Asserted, because the lines after it use the pointer; the id names the missing button.
        ASSERT_NE(button, nullptr) << b.id;
        EXPECT_EQ(button->text(), b.text);
        EXPECT_EQ(button->isCheckable(), b.toggle) << b.text;
        EXPECT_TRUE(button->isEnabled()) << b.text;
    }
    EXPECT_FALSE(PortList(*window)->isEditable());
}

TEST_F(MainWindowTest, StartsEveryTimeWithEdidModesUnknown)
{
    // Starts from a known mode, 3, so that the 12 found below can only have come from building the
    // window. The simulator's panel takes modes 0 to 11, so 12 lies outside them. The options must
    // come through unchanged.
    session.EditSnapshot([](DeviceSnapshot& snapshot) { snapshot.edid.fill({3, 0x21}); });
    auto window = MakeWindow();
    for (const EdidEntry& entry : session.Snapshot().edid) {
        EXPECT_EQ(entry.mode, 12);
        EXPECT_EQ(entry.options, 0x21);
    }
}

TEST_F(MainWindowTest, NoPortsGiveAnEmptyListAndNoMessage)
{
    auto window = MakeWindow();
    EXPECT_EQ(PortList(*window)->count(), 0);
    EXPECT_TRUE(boxes.Boxes().empty());
    // A locked name box with its font set shows that start-up ran to its end: an empty list is not
    // a failure. The failure tests below expect the opposite.
    EXPECT_FALSE(NameBox(*window)->isEnabled());
    EXPECT_EQ(NameBox(*window)->font().family(), "Microsoft YaHei");
    EXPECT_EQ(NameBox(*window)->font().pointSize(), 10);
}

// ---- Port list failures ----------------------------------------------------------

struct FailureCase {
    // Also the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* what;
    // Run on the map after its ports are set, to choose where reading them fails.
    std::function<void(FakeSerialPortMap&)> arrange;
    QString startUpText;
    QString searchText;
    // The names already added to the list when the failure came; they stay there.
    QStringList kept;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.what;
}

// MainWindowTest already derives from Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PortListFailures : public MainWindowTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PortListFailures, AtStartUpLeaveTheNameBoxAsBuilt)
{
    ports.ports = {"ttyS0", "ttyS1", "ttyUSB0", "ttyUSB1"};
    GetParam().arrange(ports);
    auto window = MakeWindow();

    // Asserted, because the box is read by index below. One failure must give one box, not one for
    // each port left unread.
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "ERROR");
    EXPECT_EQ(boxes.Boxes()[0].text, GetParam().startUpText);
    EXPECT_EQ(boxes.Boxes()[0].icon, MessageIcon::Error);
    EXPECT_EQ(boxes.Boxes()[0].buttons, MessageButtons::Ok);
    EXPECT_EQ(Items(PortList(*window)), GetParam().kept);
    // Selecting the first port comes after a full read, so even a partly filled list has no
    // selection.
    EXPECT_EQ(PortList(*window)->currentIndex(), -1);
    // The map must be closed again on the failure paths too.
    EXPECT_FALSE(ports.isOpen);
    // Initialisation stopped before the name box got its font and was locked.
    EXPECT_TRUE(NameBox(*window)->isEnabled());
    EXPECT_NE(NameBox(*window)->font().family(), "Microsoft YaHei");
}

TEST_P(PortListFailures, OnSearchUseTheSearchWording)
{
    // The window first starts well with one port, so the only box recorded comes from Search. In
    // the OpenFails and CountFails cases the expected list is empty, which also shows that Search
    // drops the old entries before it reads new ones.
    ports.ports = {"ttyS0"};
    auto window = MakeWindow();
    ports.ports = {"ttyS0", "ttyS1", "ttyUSB0", "ttyUSB1"};
    GetParam().arrange(ports);

    ControlId::Get<QPushButton>(window.get(), CMyQuilDlg::kSearch)->click();

    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "ERROR");
    EXPECT_EQ(boxes.Boxes()[0].text, GetParam().searchText);
    EXPECT_EQ(Items(PortList(*window)), GetParam().kept);
    EXPECT_EQ(PortList(*window)->currentIndex(), -1);
}

// The failing positions count from 0. With four ports, failNameAt = 1 stops at ttyS1 and keeps
// ttyS0; failValueAt = 2 stops at ttyUSB0 and keeps ttyS0 and ttyS1. Both stop inside the list, so
// a port after the failing one would show up if reading went on.
INSTANTIATE_TEST_SUITE_P(
    MainWindow, PortListFailures,
    ::testing::Values(
        FailureCase{"OpenFails", [](FakeSerialPortMap& m) { m.failOpen = true; }, kOpenError, kOpenError, {}},
        FailureCase{"CountFails", [](FakeSerialPortMap& m) { m.failQueryInfo = true; }, kInfoError, kInfoError, {}},
        FailureCase{"SecondNameFails", [](FakeSerialPortMap& m) { m.failNameAt = 1; }, kEnumError, kEnumError,
                    {"ttyS0"}},
        FailureCase{"ThirdValueFails", [](FakeSerialPortMap& m) { m.failValueAt = 2; }, kStartUpValueError,
                    kSearchValueError, {"ttyS0", "ttyS1"}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(MainWindowTest, SearchRebuildsTheListInTheMapsOrder)
{
    ports.ports = {"ttyS0", "ttyUSB0"};
    auto window = MakeWindow();
    // Moves off the first entry, so the index 0 expected below must come from the rebuild.
    PortList(*window)->setCurrentIndex(1);

    ports.ports = {"ttySIM0", "ttyUSB1", "ttyS0"};
    ControlId::Get<QPushButton>(window.get(), CMyQuilDlg::kSearch)->click();

    // Neither sorted nor merged with the old list: ttyS0 comes last, as in the map, and ttyUSB0 is
    // gone.
    EXPECT_EQ(Items(PortList(*window)), QStringList({"ttySIM0", "ttyUSB1", "ttyS0"}));
    EXPECT_EQ(PortList(*window)->currentIndex(), 0);
    EXPECT_TRUE(boxes.Boxes().empty());
    // One opening at start-up and one for Search, each closed again.
    EXPECT_EQ(ports.openCount, 2);
    EXPECT_FALSE(ports.isOpen);
}

// ---- Tabs ------------------------------------------------------------------------

TEST_F(MainWindowTest, EachTabShowsExactlyItsPageAndNeverTheNetworkLinkPage)
{
    TcpSocket socket;
    CDialog_Net_Config netLinkPage(socket);
    CMyQuilDlg window(session, ports, &netLinkPage);
    window.show();
    auto* tabs = ControlId::Get<QTabBar>(&window, CMyQuilDlg::kTabs);
    // Visits each tab and comes back to the first, so showing a page for the second time is
    // covered as well.
    for (int tab : {2, 0, 3, 1, 0}) {
        tabs->setCurrentIndex(tab);
        // All four pages are checked after each switch, since the one just left must also be
        // hidden.
        for (int page = 0; page < 4; ++page)
            EXPECT_EQ(window.Page(page)->isVisible(), page == tab) << "tab " << tab << " page " << page;
        EXPECT_FALSE(netLinkPage.isVisible());
    }
    EXPECT_TRUE(netLinkPage.findChildren<QWidget*>().isEmpty());  // its window was never built
}

TEST_F(MainWindowTest, PagesFillTheTabAreaBelowTheTabs)
{
    auto window = MakeWindow();
    auto* tabs = ControlId::Get<QTabBar>(window.get(), CMyQuilDlg::kTabs);
    for (int page = 0; page < 4; ++page) {
        // Taken in window coordinates, so the pages can be compared with the tab bar and with each
        // other whatever their parent is.
        const QRect area(window->Page(page)->mapTo(window.get(), QPoint(0, 0)), window->Page(page)->size());
        EXPECT_GE(area.top(), tabs->geometry().bottom()) << page;
        // Each page covers the same rectangle as the first, so switching tabs moves nothing.
        EXPECT_EQ(area, QRect(window->Page(0)->mapTo(window.get(), QPoint(0, 0)), window->Page(0)->size()));
    }
}

// ---- The system page's confirmation box ---------------------------------------------

// The real box this time, not the recorder: while it asks, the rest of the
// window takes clicks, and the answer still decides what goes on the line.
TEST_F(MainWindowTest, ASystemConfirmationBoxLeavesTheWindowUsable)
{
    // Install returns the service it replaces. The destructor puts the recorder back even when an
    // assertion leaves the test early, and it runs after the window is gone but before the
    // fixture's members are destroyed.
    struct RealBoxes {
        MessageBoxService* recorder = MessageBoxService::Install(nullptr);
        ~RealBoxes() { MessageBoxService::Install(recorder); }
    } realBoxes;
    SessionLine line(session);
    auto window = MakeWindow();
    auto* tabs = ControlId::Get<QTabBar>(window.get(), CMyQuilDlg::kTabs);
    auto* powerOn = ControlId::Get<QPushButton>(window->Page(3), CDialog_System_Config::kPowerOn);

    const struct {
        const char* name;
        QMessageBox::StandardButton answer;
        std::string bytes;
    } cases[] = {{"Cancel", QMessageBox::Cancel, ""}, {"OK", QMessageBox::Ok, "@T 0F 01 !"}};
    // Cancel comes first, so its empty result can't be confused with bytes from the OK round.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed in both rounds, because the timer's click on the first tab leaves page 0 showing.
        tabs->setCurrentIndex(3);
        bool answered = false;
        // Queued before the button is clicked: click() comes back only after the box is answered,
        // so the timer has to run in the event loop that the box keeps going.
        QTimer::singleShot(0, window.get(), [&] {
            QMessageBox* box = nullptr;
            // Repeated until the box is visible, since it may not be up yet when the timer fires.
            // An assertion in here leaves only the lambda, and answered then stays false.
            ASSERT_TRUE(QTest::qWaitFor([&] {
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (auto* found = qobject_cast<QMessageBox*>(top); found && found->isVisible())
                        box = found;
                return box != nullptr;
            }));
            EXPECT_EQ(box->windowTitle(), "Power On");
            EXPECT_EQ(box->text(), "Device Will Power Up !");
            EXPECT_EQ(box->icon(), QMessageBox::Information);
            EXPECT_EQ(box->standardButtons(), QMessageBox::Ok | QMessageBox::Cancel);

            // Through the window system, which holds back input from a window that a modal box blocks.
            const auto click = [](QWidget* widget, QPoint at) {
                QTest::mouseClick(widget->window()->windowHandle(), Qt::LeftButton, {},
                                  widget->mapTo(widget->window(), at));
            };
            click(tabs, tabs->tabRect(0).center());
            EXPECT_EQ(tabs->currentIndex(), 0) << "the tab changes while the box asks";
            EXPECT_TRUE(window->Page(0)->isVisible());
            EXPECT_FALSE(window->Page(3)->isVisible());
            EXPECT_EQ(line.Written(), "") << "nothing goes out before the answer";

            click(box->button(c.answer), box->button(c.answer)->rect().center());
            answered = true;
        });
        powerOn->click();
        // Shows that the timer's steps ran to the end before click() returned; without this, a
        // missing box could pass unnoticed in the Cancel round.
        EXPECT_TRUE(answered);
        EXPECT_EQ(line.Written(), c.bytes);
    }
}

TEST_F(MainWindowTest, HasTheFixedSizeItsControlsNeed)
{
    auto window = MakeWindow();
    const QSize size = window->size();
    // Compared with the window's own size and not with fixed numbers, so the layout may change as
    // long as minimum, maximum and actual size agree.
    EXPECT_EQ(window->minimumSize(), size);
    EXPECT_EQ(window->maximumSize(), size);
    EXPECT_FALSE(window->isSizeGripEnabled());
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));

    // Every control of the window, and of each page inside the page's own area, shows whole.
    for (const QWidget* control : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(window->rect().contains(control->geometry())) << control->metaObject()->className();
    for (int page = 0; page < 4; ++page)
        for (const QWidget* control : window->Page(page)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            EXPECT_TRUE(window->Page(page)->rect().contains(control->geometry())) << page << " " << control->objectName().toStdString();

    // Neither a smaller nor a larger size is taken; the window system is told
    // the same, so it offers no resizing or maximising either.
    window->resize(size / 2);
    EXPECT_EQ(window->size(), size);
    window->resize(size * 2);
    EXPECT_EQ(window->size(), size);
    ASSERT_NE(window->windowHandle(), nullptr);
    EXPECT_EQ(window->windowHandle()->minimumSize(), size);
    EXPECT_EQ(window->windowHandle()->maximumSize(), size);
}

// ---- Keys --------------------------------------------------------------------------

TEST_F(MainWindowTest, EnterAndEscapeDoNothingAnywhere)
{
    auto window = MakeWindow();
    // The window, three kinds of control and a page, because a key that a control leaves unused
    // travels up to the dialog, which by default closes on Escape and presses its default button
    // on Enter.
    QWidget* targets[] = {window.get(), NameBox(*window), PortList(*window),
                          ControlId::Get<QPushButton>(window.get(), CMyQuilDlg::kSearch), window->Page(0)};
    for (QWidget* target : targets) {
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(target, key);
            EXPECT_TRUE(window->isVisible());
            // Catches an accepted dialog, whose result would be 1. A rejected one has result 0 as
            // well, so Escape is caught by the visibility check above.
            EXPECT_EQ(window->result(), 0);
        }
    }
    EXPECT_TRUE(boxes.Boxes().empty());
}

// Runs check on the About box once it is up, then closes it with its button.
void WhileAboutBoxIsUp(const std::function<void(CAboutDlg&)>& check, bool& seen)
{
    // Call this before opening the box: the timer fires in the box's own event loop. The check is
    // copied because the caller's temporary is gone by then, but seen is held by reference and
    // must outlive the box.
    QTimer::singleShot(0, [check, &seen] {
        auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
        // Leaves seen false when no About box is up, which the caller's own check then reports.
        ASSERT_NE(about, nullptr);
        seen = true;
        check(*about);
        // Closed with the button, since the box ignores Enter and Escape; until it closes, the
        // call that opened it does not return.
        ControlId::Get<QPushButton>(about, CAboutDlg::kOk)->click();
    });
}

TEST_F(MainWindowTest, AboutItemOpensTheAboutBoxWhichIgnoresEnterAndEscape)
{
    auto window = MakeWindow();
    const QList<QAction*> actions = window->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_TRUE(actions[0]->isSeparator());
    EXPECT_EQ(actions[1]->text(), "关于 Quil(&A)...");
    // With this policy Qt builds the right-click menu from the window's actions, here a separator
    // and the About item.
    EXPECT_EQ(window->contextMenuPolicy(), Qt::ActionsContextMenu);

    bool seen = false;
    WhileAboutBoxIsUp(
        [](CAboutDlg& about) {
            EXPECT_EQ(about.windowTitle(), "关于 Quil");
            QTest::keyClick(&about, Qt::Key_Escape);
            QTest::keyClick(&about, Qt::Key_Return);
            EXPECT_TRUE(about.isVisible());
            auto* ok = ControlId::Get<QPushButton>(&about, CAboutDlg::kOk);
            EXPECT_EQ(ok->text(), "确定");
            EXPECT_TRUE(ok->isDefault());
        },
        seen);
    // Returns once the helper has closed the box, so seen is final on the next line.
    actions[1]->trigger();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindowTest, OtherWindowMenuCommandsOpenNothing)
{
    auto window = MakeWindow();
    bool seen = false;
    // The check can be empty: the helper only has to find the box and close it.
    WhileAboutBoxIsUp([](CAboutDlg&) {}, seen);
    window->OnSysCommand(0xF060);  // the close command goes to the default handling
    window->OnSysCommand(CMyQuilDlg::kAboutCommand | 0x3);  // low four bits are not part of the id
    EXPECT_TRUE(seen);
}

// ---- Name box ------------------------------------------------------------------------

TEST_F(MainWindowTest, NameBoxTakesFifteenTypedCharacters)
{
    auto window = MakeWindow();
    QLineEdit* name = NameBox(*window);
    EXPECT_FALSE(name->isEnabled());
    EXPECT_EQ(name->toolTip(), "Up to 15 bytes");

    // Enabled directly, because the box starts locked and a disabled widget takes no keys.
    name->setEnabled(true);
    QTest::keyClicks(name, "ABCDEFGHIJKLMNOPQ");
    // Seventeen letters are typed and the last two, P and Q, are dropped.
    EXPECT_EQ(name->text(), "ABCDEFGHIJKLMNO");
    EXPECT_TRUE(boxes.Boxes().empty());  // 15 characters is within the limit
}

TEST_F(MainWindowTest, LongerNameSetByTheProgramWarnsAtEveryKeyRelease)
{
    auto window = MakeWindow();
    QLineEdit* name = NameBox(*window);
    name->setText("Matrix in rack 12");  // 17 characters, as a device name may be
    // A maxLength of 15 on the line edit would have cut this text, so the limit must act on typing
    // alone.
    EXPECT_EQ(name->text().size(), 17);

    // Neither release goes to the name box: a key released on any control of the window checks the
    // name, and each one warns again, hence two boxes.
    QTest::keyRelease(window->Page(0), Qt::Key_A);
    QTest::keyRelease(ControlId::Get<QPushButton>(window.get(), CMyQuilDlg::kGet), Qt::Key_Space);
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    for (const auto& box : boxes.Boxes()) {
        EXPECT_EQ(box.caption, "ERROR");
        EXPECT_EQ(box.text, "Sorry...\r\nUp to 16 bytes...");
        EXPECT_EQ(box.icon, MessageIcon::Error);
    }

    // Deleting from it is allowed even though it is over the typing limit.
    name->setEnabled(true);
    name->setFocus();
    // Puts the cursor at the end without selecting, so Backspace removes just the final 2.
    name->end(false);
    QTest::keyClick(name, Qt::Key_Backspace);
    // Sixteen characters are still over the typing limit of 15, so the edit must be accepted
    // although the result is too long to have been typed.
    EXPECT_EQ(name->text(), "Matrix in rack 1");
}

TEST_F(MainWindowTest, SixteenCharactersDoNotWarn)
{
    auto window = MakeWindow();
    // Exactly 16 characters: more than can be typed, but the longest name that gives no warning,
    // as 17 does above.
    NameBox(*window)->setText("Sixteen chars ok");
    QTest::keyRelease(window.get(), Qt::Key_A);
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(MainWindowTest, KeyReleasesOutsideTheWindowDoNotWarn)
{
    auto window = MakeWindow();
    NameBox(*window)->setText("Matrix in rack 12");
    // It has no parent and so is no part of the window. The name is the same 17 characters that
    // warn above; only the place of the key release differs.
    QWidget other;
    other.show();
    QTest::keyRelease(&other, Qt::Key_A);
    EXPECT_TRUE(boxes.Boxes().empty());
}

}  // namespace
