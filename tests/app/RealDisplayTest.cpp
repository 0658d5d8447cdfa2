// The program's own run of its main window (CMyQuilApp::Run) on a real X
// server: a private Xvfb, the xcb platform, real boxes, against a simulated
// matrix on a pseudo-terminal. Input goes the way an operator's does
// (xdotool's XTEST clicks and keys): through the X server to the window under
// the pointer or with the focus, then through Qt, which drops it for a window
// that a modal one blocks.
#include "CDialog_System_Config.h"
#include "CMyQuilApp.h"
#include "CMyQuilDlg.h"
#include "ControlId.h"
#include "MatrixSimulator.h"
#include "RuntimeFolder.h"
#include "XvfbDisplay.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs f on the UI thread and returns what it returns. The UI thread answers
// from whichever event loop it is in, a message box's own included.
template <typename F>
std::invoke_result_t<F> OnUi(F f)
{
    std::invoke_result_t<F> result{};
    QMetaObject::invokeMethod(qApp, [&] { result = f(); }, Qt::BlockingQueuedConnection);
    return result;
}

// Asks the UI thread until the condition holds; false after the time.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!OnUi(condition)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The widgets are looked up afresh on the UI thread each time: a box lives
// only as long as the call that asks.
CMyQuilDlg* MainWindow()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<CMyQuilDlg*>(top); window && window->isVisible())
            return window;
    return nullptr;
}
QMessageBox* OpenBox()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
            return box;
    return nullptr;
}
bool OnScreen(QWidget* widget)
{
    return widget != nullptr && widget->windowHandle() != nullptr && widget->windowHandle()->isExposed();
}
QTabBar* Tabs()
{
    return ControlId::Get<QTabBar>(MainWindow(), CMyQuilDlg::kTabs);
}

// Input through the X server, as a mouse and a keyboard make it.
bool XdoTool(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}
bool ClickAt(QPoint global)
{
    return XdoTool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y()), "click", "1"});
}
// The centre of the widget that pick finds, in screen coordinates.
bool Click(const std::function<QWidget*()>& pick)
{
    const QPoint at = OnUi([&] {
        QWidget* widget = pick();
        return widget != nullptr ? widget->mapToGlobal(widget->rect().center()) : QPoint(-1, -1);
    });
    return at != QPoint(-1, -1) && ClickAt(at);
}
bool ClickTab(int index)
{
    return ClickAt(OnUi([&] { return Tabs()->mapToGlobal(Tabs()->tabRect(index).center()); }));
}

class RealDisplay : public ::testing::Test {
protected:
    // The commands that a confirmation box guards, in the order the device got them.
    std::vector<std::string> GuardedCommands() const
    {
        static const std::vector<std::string> guarded = {"@T 0F 00 !", "@T 0F 01 !", "@T 50 !", "@T 51 !"};
        std::vector<std::string> out;
        for (const std::string& command : sim.CommandLog())
            if (std::find(guarded.begin(), guarded.end(), command) != guarded.end())
                out.push_back(command);
        return out;
    }

    RuntimeFolder folder;  // the simulator's port is the only one published here
    XvfbDisplay display;
    MatrixSimulator sim;
};

TEST_F(RealDisplay, SystemConfirmationBoxesTakeClicksAndKeysWhileTheWindowStaysUsable)
{
    ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
    ASSERT_TRUE(sim.Start());
    ::setenv("DISPLAY", display.Name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "test_app_x11";
    static char* argv[] = {name, nullptr};
    CMyQuilApp app(argc, argv);
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");

    enum class Answer { ClickOk, ClickCancel, SpaceKey };
    const struct {
        const char* name;
        int button;
        QString caption;
        QString text;
        bool clickTabWhileOpen;
        Answer answer;
        const char* sent;  // nullptr: nothing
    } cases[] = {
        {"Off, Cancel clicked", CDialog_System_Config::kPowerOff, "Power Off", "Device Will Power Down !", true,
         Answer::ClickCancel, nullptr},
        {"Off, OK clicked", CDialog_System_Config::kPowerOff, "Power Off", "Device Will Power Down !", true,
         Answer::ClickOk, "@T 0F 00 !"},
        {"Reset, Cancel clicked", CDialog_System_Config::kReset, "Default Setting",
         "System will set default setting , Are you sure ?", true, Answer::ClickCancel, nullptr},
        // OK is the default button and has the focus; space presses it.
        {"On, space key", CDialog_System_Config::kPowerOn, "Power On", "Device Will Power Up !", false,
         Answer::SpaceKey, "@T 0F 01 !"},
    };

    std::atomic<bool> driverDone = false;
    std::thread driver([&] {
        const auto drive = [&] {
            ASSERT_TRUE(WaitFor([] { return OnScreen(MainWindow()); })) << "the main window never showed";
            ASSERT_TRUE(Click([] { return ControlId::Get<QPushButton>(MainWindow(), CMyQuilDlg::kConnect); }));
            ASSERT_TRUE(WaitFor([] {
                return !ControlId::Get<QLineEdit>(MainWindow(), CMyQuilDlg::kNameBox)->text().isEmpty();
            })) << "the device's name never came";

            std::vector<std::string> sent;
            for (const auto& c : cases) {
                SCOPED_TRACE(c.name);
                ASSERT_TRUE(ClickTab(3));
                ASSERT_TRUE(WaitFor([] { return Tabs()->currentIndex() == 3; }));
                ASSERT_TRUE(Click([&] { return ControlId::Get<QPushButton>(MainWindow()->Page(3), c.button); }));
                ASSERT_TRUE(WaitFor([] { return OnScreen(OpenBox()); })) << "no box";
                EXPECT_EQ(OnUi([] { return OpenBox()->windowTitle(); }), c.caption);
                EXPECT_EQ(OnUi([] { return OpenBox()->text(); }), c.text);

                if (c.clickTabWhileOpen) {
                    ASSERT_TRUE(ClickTab(0));
                    EXPECT_TRUE(WaitFor([] { return Tabs()->currentIndex() == 0 && MainWindow()->Page(0)->isVisible(); }))
                        << "the window took no click while the box asked";
                    EXPECT_TRUE(OnUi([] { return OpenBox() != nullptr; })) << "the box stays until answered";
                }
                EXPECT_EQ(GuardedCommands(), sent) << "nothing goes out before the answer";

                switch (c.answer) {
                case Answer::ClickOk:
                case Answer::ClickCancel: {
                    const auto which = c.answer == Answer::ClickOk ? QMessageBox::Ok : QMessageBox::Cancel;
                    ASSERT_TRUE(Click([&]() -> QWidget* { return OpenBox()->button(which); }));
                    break;
                }
                case Answer::SpaceKey:
                    // No window manager runs here to give the new box the focus, as one
                    // would: the test does, through the X server.
                    ASSERT_TRUE(XdoTool({"windowfocus", "--sync", QString::number(OnUi([] {
                        return OpenBox()->windowHandle()->winId();
                    }))}));
                    ASSERT_TRUE(WaitFor([] {
                        QMessageBox* box = OpenBox();
                        return QApplication::activeWindow() == box && box->focusWidget() == box->button(QMessageBox::Ok);
                    })) << "the box never had the keyboard";
                    ASSERT_TRUE(XdoTool({"key", "space"}));
                    break;
                }
                ASSERT_TRUE(WaitFor([] { return OpenBox() == nullptr; })) << "the box took no answer";

                // A Cancel sends nothing: the next command to arrive is the next
                // OK's (commands go out in order; the last case is an OK).
                if (c.sent != nullptr) {
                    sent.push_back(c.sent);
                    EXPECT_TRUE(WaitFor([&] { return GuardedCommands().size() >= sent.size(); }));
                    EXPECT_EQ(GuardedCommands(), sent);
                }
            }
            EXPECT_EQ(GuardedCommands(), sent);
            EXPECT_EQ(sim.IgnoredBytes(), 0u) << "every byte on the line was part of a command";
        };
        drive();

        // Whatever happened, the boxes and the window close, so the run ends.
        OnUi([] {
            while (QMessageBox* box = OpenBox())
                box->reject();
            if (CMyQuilDlg* window = MainWindow())
                window->reject();
            return true;
        });
        driverDone = true;
    });

    app.Run();
    // Answers the driver's last questions should the run have ended early.
    while (!driverDone)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    driver.join();
}

}  // namespace
