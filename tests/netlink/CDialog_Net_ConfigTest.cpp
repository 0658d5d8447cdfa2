/*
 * Clicks through the network page's controls with a loopback server standing in for the device,
 * then compares the page with a row of expected states. The fixture joins one page, one socket and
 * one server; bytes the server's end writes pass through the socket to the page's log, while
 * clicks on the device switch open and close the connection. The PC switch has to go down first,
 * because the device switch is disabled until then. Keep-alive ticks are delivered by calling
 * OnTimer directly, so no test waits for the period, and whatever depends on the other end is
 * awaited with WaitUntil.
 */
#include "CDialog_Net_Config.h"

#include "ControlId.h"
#include "IpAddressEdit.h"
#include "MessageBoxRecorder.h"
#include "Protocol.h"
#include "SpokenNames.h"
#include "TcpSocket.h"
#include "WaitUntil.h"
#include "WindowTimers.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <gtest/gtest.h>

#include <iconv.h>

#include <memory>

namespace {

using Page = CDialog_Net_Config;
// The colon is the full-width U+FF1A, so a text with an ASCII colon would not match.
const QString kPrefix = QStringLiteral("Receive Data\uFF1A");
const QString kConnectFailed = QStringLiteral("连接服务器请求失败，请检查服务器IP地址和端口是否正确。");

// One row of the page's state table.
struct PageState {
    // Only labels failures, through SCOPED_TRACE; tests that copy a row and change a field can
    // rename it.
    const char* name;
    bool pcDown;
    const char* pcText;
    bool pcRowEnabled;       // 1268, 1017
    // Kept apart from deviceText because the two can disagree: after a refused connect the switch
    // is down but still reads "Connect".
    bool deviceDown;
    const char* deviceText;
    bool deviceEnabled;      // 1221
    bool deviceRowEnabled;   // 1269, 1018, 1020, 1015
    bool logEnabled;         // 1019
    bool browserEnabled;     // 1021
    bool socketOpen;
    // Not implied by socketOpen: the timer outlives a disconnect by click, and it also runs on
    // after the peer has closed.
    bool keepAliveRunning;
};

// The rows are filled by position, so a new field in PageState must be added at the same place in
// each of them.
const PageState kInitial{"Initial", false, "Connect", true, false, "Connect", false, false, false, false, false, false};
const PageState kPcSideOn{"PC side on", true, "Disconnect", false, false, "Connect", true, true, true, false, false, false};
const PageState kConnected{"Device connected", true, "Disconnect", false, true, "Disconnect", true, false, true, true, true, true};
// The click closes the socket but leaves the timer running; the next tick stops it.
const PageState kDisconnectedByClick{"Device disconnected by a click", true, "Disconnect", false, false, "Connect",
                                     true, true, true, false, false, true};
// Here the timer is stopped and the caption is back to "Connect", yet the toggle is still down, so
// the user's next click only raises it.
const PageState kDisconnectedByKeepAlive{"Device disconnected by the keep-alive", true, "Disconnect", false, true,
                                         "Connect", true, true, true, false, false, false};

// Converts with iconv and returns an empty array if the converter can't be opened or the text
// can't be converted, which fails a comparison with non-empty bytes.
QByteArray Gbk(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    // Twice the UTF-8 size is ample, since GBK needs at most two bytes a character. The
    // nine-character keep-alive text is 27 bytes in UTF-8, so the buffer is 54 bytes, of which 18
    // get used.
    QByteArray out(utf8.size() * 2, '\0');
    // iconv takes a non-const input pointer but only reads through it; it moves the pointer, not
    // the bytes.
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = static_cast<size_t>(utf8.size());
    char* outPtr = out.data();
    size_t outLeft = static_cast<size_t>(out.size());
    const size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // Closed before the result is looked at, so the failing path releases the converter too.
    iconv_close(cd);
    if (result == static_cast<size_t>(-1))
        return {};
    // iconv has reduced outLeft by what it wrote: 54 - 36 leaves the 18 bytes of the keep-alive
    // text.
    out.truncate(out.size() - static_cast<qsizetype>(outLeft));
    return out;
}

// Turns a log value with CR LF into what toPlainText returns, where a line break is a single LF.
// The text is taken by value because replace changes it in place.
QString Displayed(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

class NetConfigPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system choose a free port, so parallel runs don't compete for a fixed
        // one.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        page.SetDevicePortForTesting(server.serverPort());
        // Records the address instead of starting a browser.
        page.openUrl = [this](const QUrl& url) { opened << url.toString(); };
        page.CreatePage();
        // Taken after CreatePage, which writes the host name and address lines that later tests
        // expect ahead of received text.
        initialLog = Log()->toPlainText();
    }

    template <class T = QWidget>
    T* Control(int id) const
    {
        return ControlId::Get<T>(&page, id);
    }
    QPushButton* PcSwitch() const { return Control<QPushButton>(Page::kPcSwitch); }
    QPushButton* DeviceSwitch() const { return Control<QPushButton>(Page::kDeviceSwitch); }
    QPlainTextEdit* Log() const { return Control<QPlainTextEdit>(Page::kLog); }

    // Checks the whole page, not just what a step should change, so a control that is wrongly
    // locked or unlocked shows up in whichever test causes it.
    void ExpectState(const PageState& state) const
    {
        SCOPED_TRACE(state.name);
        EXPECT_EQ(PcSwitch()->isChecked(), state.pcDown);
        EXPECT_EQ(PcSwitch()->text(), state.pcText);
        // The PC switch is usable in each state, so it has no column in the table.
        EXPECT_TRUE(PcSwitch()->isEnabled());
        for (int id : {Page::kPcAddress, Page::kPcPort})
            EXPECT_EQ(Control(id)->isEnabled(), state.pcRowEnabled) << id;
        EXPECT_EQ(DeviceSwitch()->isChecked(), state.deviceDown);
        EXPECT_EQ(DeviceSwitch()->text(), state.deviceText);
        EXPECT_EQ(DeviceSwitch()->isEnabled(), state.deviceEnabled);
        for (int id : {Page::kDeviceAddress, Page::kSearchDevice, Page::kClear, Page::kDeviceNumber})
            EXPECT_EQ(Control(id)->isEnabled(), state.deviceRowEnabled) << id;
        EXPECT_EQ(Log()->isEnabled(), state.logEnabled);
        EXPECT_EQ(Control(Page::kOpenBrowser)->isEnabled(), state.browserEnabled);
        EXPECT_EQ(socket.IsOpen(), state.socketOpen);
        EXPECT_EQ(page.Timers().IsRunning(protocol::TIMER_KEEP_ALIVE), state.keepAliveRunning);
        EXPECT_TRUE(SpokenNamesHoldTheirCaptions(&page));
    }

    // PC side on, then the device switch down towards the test server.
    void ConnectDevice()
    {
        // Unlocks the device switch; click() on a disabled button does nothing.
        PcSwitch()->click();
        Control<IpAddressEdit>(Page::kDeviceAddress)->SetAddress({127, 0, 0, 1});
        DeviceSwitch()->click();
        // A failed ASSERT leaves only this helper, not the test, which is why callers check peer
        // for null afterwards.
        ASSERT_TRUE(WaitUntil([this] { return server.hasPendingConnections(); }));
        // The server stays the parent of this socket and deletes it, so the tests must not.
        peer = server.nextPendingConnection();
    }

    MessageBoxRecorder boxes;
    QTcpServer server;
    TcpSocket socket;
    // Declared after socket, to which it is bound, so it is destroyed first.
    Page page{socket};
    QStringList opened;
    QString initialLog;
    QTcpSocket* peer = nullptr;
};

}  // namespace

TEST(NetConfigPageObject, HasNoControlsUntilItsPageIsCreated)
{
    TcpSocket socket;
    Page page(socket);
    EXPECT_EQ(ControlId::Find(&page, Page::kPcSwitch), nullptr);
    EXPECT_EQ(ControlId::Find(&page, Page::kLog), nullptr);
}

TEST(NetConfigPageObject, KeepAliveTextIsTheGbkFormOfItsChineseText)
{
    // The constant and the converted text are each held against these literal bytes, so a slip in
    // either one is told apart from the other.
    const QByteArray expected = QByteArray::fromHex("BCECB2E2B7FECEF1C6F7CAC7B7F1B6CFBFAA");
    const QByteArray constant(Page::kKeepAliveText.data(), static_cast<qsizetype>(Page::kKeepAliveText.size()));
    EXPECT_EQ(constant, expected);
    EXPECT_EQ(Gbk(QStringLiteral("检测服务器是否断开")), expected);
}

TEST_F(NetConfigPage, InitialisationBuildsTheControlsAndShowsThePc)
{
    EXPECT_NE(Control<IpAddressEdit>(Page::kPcAddress), nullptr);
    EXPECT_NE(Control<IpAddressEdit>(Page::kDeviceAddress), nullptr);
    EXPECT_EQ(Control<QLineEdit>(Page::kPcPort)->text(), "5001");
    EXPECT_EQ(Control<QPushButton>(Page::kSearchDevice)->text(), "Search Device");
    EXPECT_EQ(Control<QPushButton>(Page::kClear)->text(), "Clear");
    EXPECT_EQ(Control<QPushButton>(Page::kOpenBrowser)->text(), "IE");
    EXPECT_TRUE(PcSwitch()->isCheckable());
    EXPECT_TRUE(DeviceSwitch()->isCheckable());
    EXPECT_TRUE(Log()->isReadOnly());
    EXPECT_EQ(Control<QComboBox>(Page::kDeviceNumber)->count(), 0);
    ExpectState(kInitial);

    QStringList titles;
    for (const QGroupBox* group : page.findChildren<QGroupBox*>())
        titles << group->title();
    EXPECT_EQ(titles, (QStringList{"Current  PC  Information", "Host Device Information"}));
    QStringList labels;
    // Direct children only, which keeps labels nested inside other controls out of the list.
    for (const QLabel* label : page.findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        labels << label->text();
    EXPECT_EQ(labels, (QStringList{"IP Address :", "Port :", "IP Address :", "Sel Device Nnumber :"}));

    for (int id : {Page::kPcAddress, Page::kDeviceAddress, Page::kPcPort, Page::kLog}) {
        EXPECT_EQ(Control(id)->font().family(), "Microsoft YaHei") << id;
        EXPECT_EQ(Control(id)->font().pointSize(), 10) << id;
    }
    EXPECT_EQ(Control(Page::kDeviceNumber)->font().pointSize(), 9);

    // The address is read back from the page, so the expected log fits whatever machine runs the
    // test.
    const QString address = Control<IpAddressEdit>(Page::kPcAddress)->Text();
    const QString expectedLog =
        QStringLiteral("Local PC hostname : %1;\r\nLocal IP Addr : %2.\r\n").arg(QHostInfo::localHostName(), address);
    EXPECT_EQ(page.LogValue(), expectedLog);
    EXPECT_EQ(Log()->toPlainText(), Displayed(expectedLog));
}

TEST(NetConfigPagePort, ValidationPassesOrFailsWithItsMessage)
{
    struct Row {
        QString text;
        bool passes;
        const char* box;  // nullptr: no message
    };
    // 65535 and 65536 sit on either side of the upper bound, and 99999999999 doesn't fit in 32
    // bits but must still count as out of range. An empty text fails silently, unlike the other
    // refusals.
    const Row rows[] = {
        {"1", true, nullptr},
        {"65535", true, nullptr},
        {"0", false, "Port out of range!"},
        {"65536", false, "Port out of range!"},
        {"99999999999", false, "Port out of range!"},
        {"50a1", false, "Please enter the number!"},
        {"-1", false, "Please enter the number!"},
        {" 5001", false, "Please enter the number!"},
        {"", false, nullptr},
        // Beyond the table: leading zeros count as the number, a text far past
        // 63 bytes is still one number, full-width digits are not digits.
        {"00080", true, nullptr},
        {QString(80, u'9'), false, "Port out of range!"},
        {QStringLiteral("５００１"), false, "Please enter the number!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        // Recorder, socket and page are new for each row: a passing click locks the port box and a
        // failing one leaves the switch down, so a reused page would start the next row in the
        // wrong state.
        MessageBoxRecorder boxes;
        TcpSocket socket;
        Page page(socket);
        page.CreatePage();
        ControlId::Get<QLineEdit>(&page, Page::kPcPort)->setText(row.text);
        auto* pcSwitch = ControlId::Get<QPushButton>(&page, Page::kPcSwitch);
        pcSwitch->click();

        // A failing check leaves the toggle as the click left it: down, still "Connect".
        EXPECT_TRUE(pcSwitch->isChecked());
        EXPECT_EQ(pcSwitch->text(), row.passes ? "Disconnect" : "Connect");
        EXPECT_EQ(ControlId::Get(&page, Page::kDeviceSwitch)->isEnabled(), row.passes);
        EXPECT_EQ(ControlId::Get(&page, Page::kPcPort)->isEnabled(), !row.passes);
        // Covers both the ports that pass and the empty text, which fails without a box.
        if (row.box == nullptr) {
            EXPECT_TRUE(boxes.Boxes().empty());
            continue;
        }
        // Has to stop the test on a mismatch, because the lines below index the first box.
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, row.box);
        EXPECT_EQ(boxes.Boxes()[0].caption, QCoreApplication::applicationName());
        EXPECT_EQ(boxes.Boxes()[0].icon, MessageIcon::Warning);
        EXPECT_EQ(boxes.Boxes()[0].buttons, MessageButtons::Ok);
    }
}

TEST_F(NetConfigPage, PcSwitchUnlocksAndLocksTheDeviceControls)
{
    PcSwitch()->click();
    ExpectState(kPcSideOn);
    PcSwitch()->click();
    ExpectState(kInitial);
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(NetConfigPage, DeviceConnectsToItsPortAndKeepsAlive)
{
    ConnectDevice();
    ASSERT_NE(peer, nullptr);
    ExpectState(kConnected);
    EXPECT_EQ(page.Timers().Period(protocol::TIMER_KEEP_ALIVE), protocol::kKeepAliveMs);
    EXPECT_TRUE(boxes.Boxes().empty());

    page.OnTimer(protocol::TIMER_KEEP_ALIVE);
    // Waits for all 18 bytes, nine characters of two bytes each, since TCP may deliver them in
    // pieces.
    ASSERT_TRUE(WaitUntil([this] { return peer->bytesAvailable() >= 18; }));
    EXPECT_EQ(peer->readAll(), QByteArray::fromHex("BCECB2E2B7FECEF1C6F7CAC7B7F1B6CFBFAA"));
    ExpectState(kConnected);
}

TEST_F(NetConfigPage, RefusedConnectLeavesTheSwitchDownUntilTheNextClick)
{
    // SetUp has already given the page the port number, so the page still dials it.
    server.close();  // nothing listens on the port now
    PcSwitch()->click();
    Control<IpAddressEdit>(Page::kDeviceAddress)->SetAddress({127, 0, 0, 1});
    DeviceSwitch()->click();

    // Checked without waiting: the refusal must be known and reported by the time click() returns.
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, kConnectFailed);
    EXPECT_EQ(boxes.Boxes()[0].caption, QCoreApplication::applicationName());
    EXPECT_EQ(boxes.Boxes()[0].icon, MessageIcon::Warning);
    PageState failed = kPcSideOn;
    failed.name = "after a refused connect";
    failed.deviceDown = true;
    ExpectState(failed);

    // Raises the toggle without another attempt, so the count of boxes stays at one.
    DeviceSwitch()->click();
    ExpectState(kPcSideOn);
    EXPECT_EQ(boxes.Boxes().size(), 1u);
}

TEST_F(NetConfigPage, ReceivedBytesAreAppendedAfterALineBreak)
{
    ConnectDevice();
    ASSERT_NE(peer, nullptr);
    peer->write("OK");
    ASSERT_TRUE(WaitUntil([this] { return Log()->toPlainText().endsWith(kPrefix + "OK"); }));
    // initialLog already ends in a line break and the append adds its own, so an empty line stands
    // between them.
    EXPECT_EQ(Log()->toPlainText(), initialLog + "\n" + kPrefix + "OK");
    // Appending leaves the log's value alone; the device's CR LF is a line break.
    EXPECT_EQ(Displayed(page.LogValue()), initialLog);

    // 0xFF can't occur in UTF-8 and must show as one replacement character.
    peer->write("A\r\nB\xFF");
    ASSERT_TRUE(WaitUntil([this] { return Log()->toPlainText().contains(kPrefix + "A"); }));
    EXPECT_TRUE(Log()->toPlainText().endsWith(kPrefix + "A\nB" + QChar(QChar::ReplacementCharacter)));
    ExpectState(kConnected);
}

TEST_F(NetConfigPage, PeerCloseLogsABarePrefixAndTheNextKeepAliveDisconnects)
{
    ConnectDevice();
    ASSERT_NE(peer, nullptr);
    peer->disconnectFromHost();

    ASSERT_TRUE(WaitUntil([this] { return Log()->toPlainText().endsWith("\n" + kPrefix); }));
    // Only the socket differs from the connected state; captions, locks and timer stay as they
    // were until a tick comes.
    PageState closedByPeer = kConnected;
    closedByPeer.name = "closed by the peer";
    closedByPeer.socketOpen = false;
    ExpectState(closedByPeer);

    page.OnTimer(protocol::TIMER_KEEP_ALIVE);
    ExpectState(kDisconnectedByKeepAlive);
    EXPECT_TRUE(boxes.Boxes().empty());

    // The next click only sets the switch up.
    DeviceSwitch()->click();
    PageState up = kDisconnectedByKeepAlive;
    up.deviceDown = false;
    ExpectState(up);
}

TEST_F(NetConfigPage, DeviceSwitchUpClosesAndTheLeftoverTickStopsTheTimer)
{
    ConnectDevice();
    ASSERT_NE(peer, nullptr);
    DeviceSwitch()->click();
    ExpectState(kDisconnectedByClick);
    EXPECT_TRUE(WaitUntil([this] { return peer->state() == QAbstractSocket::UnconnectedState; }));

    page.OnTimer(protocol::TIMER_KEEP_ALIVE);
    // The tick changes nothing but the timer, because the click had already reset the controls.
    PageState afterTick = kDisconnectedByClick;
    afterTick.keepAliveRunning = false;
    ExpectState(afterTick);

    // Down again connects again.
    DeviceSwitch()->click();
    ASSERT_TRUE(WaitUntil([this] { return server.hasPendingConnections(); }));
    ExpectState(kConnected);
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(NetConfigPage, PcSwitchUpWhileConnectedReturnsToInitial)
{
    ConnectDevice();
    ASSERT_NE(peer, nullptr);
    PcSwitch()->click();
    // The keep-alive stops too, so no later tick unlocks the device controls.
    ExpectState(kInitial);
    EXPECT_TRUE(WaitUntil([this] { return peer->state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(NetConfigPage, ClearEmptiesTheWholeLog)
{
    ConnectDevice();
    ASSERT_NE(peer, nullptr);
    peer->write("OK");
    ASSERT_TRUE(WaitUntil([this] { return Log()->toPlainText().endsWith(kPrefix + "OK"); }));
    DeviceSwitch()->click();  // Clear is locked while connected
    Control<QPushButton>(Page::kClear)->click();
    EXPECT_EQ(Log()->toPlainText(), "");
    // Checked separately from the shown text, as received bytes appear there without entering
    // LogValue.
    EXPECT_EQ(page.LogValue(), "");
}

TEST_F(NetConfigPage, ReceivedTextKeepsTheNewestLineInView)
{
    // Shown so that the log is laid out and its scroll bar gets a real range.
    page.show();
    for (int count = 1; count <= 60; ++count)
        page.OnSocketReceive(QByteArray::number(count));
    EXPECT_TRUE(Log()->toPlainText().endsWith("\n" + kPrefix + "60"));
    const QScrollBar* bar = Log()->verticalScrollBar();
    // Without this, the next check would pass trivially with value and maximum both 0.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(NetConfigPage, TheLogKeepsItsNewestThousandLines)
{
    // A device that talks without end must not grow the page without end.
    page.show();
    for (int count = 1; count <= Page::kLogLineLimit + 250; ++count)
        page.OnSocketReceive(QByteArray::number(count));

    // The initial lines and texts 1 to 250 have dropped off the top. Counting from 251 to the
    // limit plus 250 gives exactly kLogLineLimit lines; with a limit of 1000 that is 251 to 1250.
    QStringList expected;
    for (int count = 251; count <= Page::kLogLineLimit + 250; ++count)
        expected << kPrefix + QString::number(count);
    EXPECT_EQ(Log()->toPlainText(), expected.join(u'\n'));
    const QScrollBar* bar = Log()->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum()) << "the newest line in view";
}

TEST_F(NetConfigPage, IeOpensTheDeviceAddressInTheBrowser)
{
    // The browser button is enabled only while connected.
    ConnectDevice();
    ASSERT_NE(peer, nullptr);
    Control<QPushButton>(Page::kOpenBrowser)->click();
    // A changed address must be picked up on the next call, even though the connection still goes
    // to the old one.
    Control<IpAddressEdit>(Page::kDeviceAddress)->SetAddress({192, 168, 0, 239});
    page.OnOpenBrowser();
    EXPECT_EQ(opened, (QStringList{"http://127.0.0.1", "http://192.168.0.239"}));
}
