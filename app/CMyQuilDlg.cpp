#include "CMyQuilDlg.h"

#include "AppIcon.h"
#include "CAboutDlg.h"
#include "CDialog_EDID.h"
#include "CDialog_IP_Config.h"
#include "CDialog_System_Config.h"
#include "CDialog_Video_Switch.h"
#include "ControlId.h"
#include "PanelKinds.h"
#include "DeviceSession.h"
#include "DialogLayout.h"
#include "CommandSet.h"
#include "GbkCodec.h"
#include "MessageBoxService.h"
#include "MessageTarget.h"
#include "PollThread.h"
#include "PortReturnWatch.h"
#include "SerialPortList.h"
#include "SpokenName.h"
#include "UiThreadCall.h"
#include "UpdaterThread.h"
#include "WindowMessage.h"
#include "WindowTimers.h"

#include <QAction>
#include <QCoreApplication>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QValidator>

#include <chrono>
#include <thread>

namespace {

const QStringList kBaudRates = {"2400", "4800", "9600", "19200", "38400", "57600", "115200", "230400", "260800"};
constexpr int kDefaultBaudIndex = 6;  // 115200
const QStringList kTabTitles = {"Port Set", "EDID Config", "IP Config", "System Config"};

// Typing stops at the limit, but a longer text that the program put in the box
// stays editable: deleting from it is always allowed. The box's own text has
// already changed when an edit is validated, so the length before it is kept.
class TypedLengthValidator : public QValidator {
public:
    TypedLengthValidator(QLineEdit* box, int limit) : QValidator(box), limit_(limit), before_(box->text().size())
    {
        connect(box, &QLineEdit::textChanged, this, [this](const QString& text) { before_ = text.size(); });
    }

    State validate(QString& input, int&) const override
    {
        return input.size() > limit_ && input.size() > before_ ? Invalid : Acceptable;
    }

private:
    int limit_;
    qsizetype before_;
};

}  // namespace

CMyQuilDlg::CMyQuilDlg(DeviceSession& session, SerialPortMap& portMap, QWidget* netLinkPage, QWidget* parent)
    : QDialog(parent), session_(session), portMap_(portMap), netLinkPage_(netLinkPage)
{
    BuildControls();

    // The window menu's About item; Linux offers no per-application system
    // menu, so the window's context menu carries it.
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    auto* about = new QAction(QStringLiteral("关于 Quil(&A)..."), this);
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(kAboutCommand); });
    addActions({separator, about});
    setContextMenuPolicy(Qt::ActionsContextMenu);

    setWindowIcon(AppIcon::Create());
    timers_ = new WindowTimers(this, [this](int id) { OnTimer(id); });
    nameDeadline_ = std::make_unique<RefreshDeadline>(
        *timers_, session_.Flags(), DataKind::Name, [this] { ShowDeviceName(session_.Flags().nameReplied); },
        [this] { MessageBoxService::RefreshTimeout(this); });
    views_.Register(DataKind::Name, [this](RefreshForm form) {
        ShowDeviceName(PanelKinds::Flag(session_.Flags(), DataKind::Name, form));
    });
    window_ = MessageTarget::For(this);
    uiCalls_ = UiThreadCall::For(this);
    portWatch_ = new PortReturnWatch([this] { LookForLostPort(); }, this);

    // Until the device tells, no input has an EDID mode to show.
    session_.EditSnapshot([](DeviceSnapshot& snapshot) {
        for (EdidEntry& entry : snapshot.edid)
            entry.mode = protocol::kEdidModeNone;
    });

    nameBox_->setToolTip(QStringLiteral("Up to 15 bytes"));
    nameBox_->setValidator(new TypedLengthValidator(nameBox_, kNameBoxTypedLimit));

    for (const QString& title : kTabTitles)
        tabs_->addTab(title);
    PlaceTabArea();
    baudList_->addItems(kBaudRates);
    baudList_->setCurrentIndex(kDefaultBaudIndex);

    OnTabChanged(0);
    connect(tabs_, &QTabBar::currentChanged, this, &CMyQuilDlg::OnTabChanged);

    // A failure leaves the name box as it was built: enabled, dialog font.
    if (!ListSerialPorts(PortListWording::StartUp))
        return;
    nameBox_->setFont(DialogLayout::YaHei(10));
    nameBox_->setEnabled(false);
}

void CMyQuilDlg::BuildControls()
{
    setWindowTitle(QStringLiteral("HDMI 2.0 8x8 Matrix"));
    setFont(DialogLayout::DialogFont(9));
    // Controls sit at fixed places, so the window has exactly the size they
    // need: smaller would cut off rows and the logs, larger (or maximised)
    // would leave them in a corner.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    const DialogLayout units(font());
    setFixedSize(units.ToPixels(577, 362));

    auto* comGroup = new QGroupBox(QStringLiteral("COM Setting"), this);
    units.Place(comGroup, 7, 7, 104, 104);
    auto* portLabel = new QLabel(QStringLiteral("Port"), this);
    units.Place(portLabel, 15, 25, 22, 8);
    portList_ = new QComboBox(this);
    ControlId::Set(portList_, kPortList);
    // A screen reader on Linux names a combo box by its label (the buddy) and reads its item as the value.
    portLabel->setBuddy(portList_);
    portList_->setAccessibleName(QStringLiteral("Port"));
    units.Place(portList_, 39, 22, 64, 14);
    auto* baudLabel = new QLabel(QStringLiteral("Baud"), this);
    units.Place(baudLabel, 15, 45, 22, 8);
    baudList_ = new QComboBox(this);
    ControlId::Set(baudList_, kBaudList);
    baudLabel->setBuddy(baudList_);
    baudList_->setAccessibleName(QStringLiteral("Baud"));
    units.Place(baudList_, 39, 42, 64, 14);
    search_ = ControlId::MakeButton(this, kSearch, QStringLiteral("Search"));
    units.Place(search_, 15, 63, 88, 16);
    search_->setAccessibleName(QStringLiteral("Search for ports"));
    connectToggle_ = ControlId::MakeButton(this, kConnect, QStringLiteral("Connect"), true);
    units.Place(connectToggle_, 15, 85, 88, 16);
    // No name of its own: a screen reader says the caption, Connect or Disconnect.

    auto* nameGroup = new QGroupBox(QStringLiteral("Device Name"), this);
    units.Place(nameGroup, 7, 119, 104, 86);
    nameBox_ = new QLineEdit(this);
    ControlId::Set(nameBox_, kNameBox);
    nameBox_->setAccessibleName(QStringLiteral("Device name"));
    units.Place(nameBox_, 15, 135, 88, 16);
    QPushButton* get = ControlId::MakeButton(this, kGet, QStringLiteral("Get"));
    units.Place(get, 15, 157, 88, 16);
    get->setAccessibleName(QStringLiteral("Get the device name"));
    editToggle_ = ControlId::MakeButton(this, kEdit, QString(), true);
    units.Place(editToggle_, 15, 179, 88, 16);
    LabelEditToggle(false);

    // The tab control: a row of tabs over a framed area that holds the pages.
    tabs_ = new QTabBar(this);
    ControlId::Set(tabs_, kTabs);
    tabs_->setExpanding(false);
    tabs_->setDrawBase(false);
    // Tabs drawn as buttons: the selected one stays pressed.
    tabs_->setStyleSheet(QStringLiteral(
        "QTabBar::tab { border: 1px solid palette(mid); border-radius: 3px; padding: 4px 12px;"
        " margin: 0 4px 2px 0; background: palette(button); }"
        "QTabBar::tab:selected { background: palette(midlight); border-color: palette(dark); }"));
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    pageArea_ = frame;
    routingPage_ = new CDialog_Video_Switch(session_, pageArea_);
    edidPage_ = new CDialog_EDID(session_, pageArea_);
    ipPage_ = new CDialog_IP_Config(session_, pageArea_);
    pages_ = {routingPage_, edidPage_, ipPage_, new CDialog_System_Config(session_, pageArea_)};
    routingPage_->RegisterViews(views_);
    edidPage_->RegisterViews(views_);
    ipPage_->RegisterViews(views_);

    // Only the operator's clicks run these handlers; the program's own changes
    // of a toggle's state never do.
    connect(search_, &QPushButton::clicked, this, &CMyQuilDlg::OnSearch);
    connect(connectToggle_, &QPushButton::clicked, this, &CMyQuilDlg::OnConnectClicked);
    connect(get, &QPushButton::clicked, this, &CMyQuilDlg::OnGet);
    connect(editToggle_, &QPushButton::clicked, this, &CMyQuilDlg::OnEditClicked);
}

void CMyQuilDlg::PlaceTabArea()
{
    // The pages take the tab control's area from 25 pixels below its top, or
    // from below the row of tabs where the style draws it taller.
    constexpr int kPageTopOffset = 25;
    const QRect area = DialogLayout(font()).ToPixels(118, 7, 452, 348);
    const int tabRowHeight = tabs_->sizeHint().height();
    tabs_->setGeometry(area.left(), area.top(), area.width(), tabRowHeight);
    pageArea_->setGeometry(area.adjusted(0, std::max(kPageTopOffset, tabRowHeight - 1), 0, 0));
    for (QWidget* page : pages_)
        page->setGeometry(pageArea_->rect());
}

bool CMyQuilDlg::ListSerialPorts(PortListWording wording)
{
    // The ports read before a failing step stay in the list, unselected.
    const SerialPortList::Result list = SerialPortList::Read(portMap_);
    for (const std::string& port : list.ports)
        portList_->addItem(QString::fromLocal8Bit(port));
    const char* text = nullptr;
    switch (list.failure) {
    case SerialPortList::Failure::None:
        portList_->setCurrentIndex(portList_->count() > 0 ? 0 : -1);
        return true;
    case SerialPortList::Failure::Open:
        text = "Open Registry Error!please Refresh again!";
        break;
    case SerialPortList::Failure::QueryInfo:
        text = "Getting Info Error!please Refresh again!";
        break;
    case SerialPortList::Failure::EntryName:
        text = "Enum Registry Error or No More Items!please Refresh again!";
        break;
    case SerialPortList::Failure::EntryValue:
        text = wording == PortListWording::StartUp ? "Please check the port and Try again!"
                                                   : "Can not get the name of the port,please Refresh again!";
        break;
    }
    portList_->setCurrentIndex(-1);
    MessageBoxService::Error(this, QString::fromLatin1(text));
    return false;
}

void CMyQuilDlg::OnSearch()
{
    portList_->clear();
    ListSerialPorts(PortListWording::Search);
}

void CMyQuilDlg::OnTabChanged(int index)
{
    if (index < 0 || index >= static_cast<int>(pages_.size()))
        return;
    for (int i = 0; i < static_cast<int>(pages_.size()); ++i)
        pages_[i]->setVisible(i == index);
    if (netLinkPage_ != nullptr)
        netLinkPage_->hide();
}

QWidget* CMyQuilDlg::Page(int tabIndex) const
{
    return pages_.at(static_cast<std::size_t>(tabIndex));
}

void CMyQuilDlg::OnSysCommand(int commandId)
{
    if ((commandId & ~0xF) == kAboutCommand) {
        CAboutDlg about(this);
        about.exec();
    }
}

bool CMyQuilDlg::PreTranslateMessage(QObject*, QEvent* event)
{
    // A held key repeats its release; the warning belongs to the real one.
    if (event->type() == QEvent::KeyRelease && !static_cast<QKeyEvent*>(event)->isAutoRepeat())
        WarnIfNameTooLong();
    return false;
}

void CMyQuilDlg::WarnIfNameTooLong()
{
    if (nameBox_->text().size() > kNameBoxWarnAbove)
        MessageBoxService::Error(this, QStringLiteral("Sorry...\r\nUp to 16 bytes..."));
}

CMyQuilDlg::~CMyQuilDlg()
{
    // The end of the run, in this order: the threads are told to stop, they
    // end (an updater waiting for a show gives up, since the stop comes
    // first); the commands given before, each after its pause, go out (a
    // confirmation box may have been answered after the window closed); then
    // the port closes so another program can open it at once.
    session_.Flags().stopRequested.Raise();
    threads_.StopAndJoinAll();
    session_.CloseQueue();
    session_.WaitForQueued();
    session_.SetNotifyWindow({});
    session_.CloseAfterSending();
}

// ---- Connection ---------------------------------------------------------------

void CMyQuilDlg::OnConnectClicked(bool pressed)
{
    if (pressed)
        Connect();
    else
        Disconnect();
}

void CMyQuilDlg::Connect()
{
    const QString portText = portList_->currentText();
    const QString baudText = baudList_->currentText();
    bool baudIsNumber = false;
    const uint baud = baudText.toUInt(&baudIsNumber);
    // The toggle stays pressed after each of these messages; the next click
    // releases it and the one after tries again.
    if (portText.isEmpty() || baudText.isEmpty() || !baudIsNumber) {
        MessageBoxService::Error(this, QStringLiteral("ERROR:COM or Baud is invalid"));
        return;
    }
    if (session_.IsOpen()) {
        MessageBoxService::Error(this, QStringLiteral("ERROR:This com is OPEN"));
        return;
    }
    if (!session_.OpenChannel(portText.toStdString(), baud)) {
        MessageBoxService::Error(this, QStringLiteral("ERROR:COM is invalid,please refresh again"));
        return;
    }

    SetConnectedLook(true);
    portName_ = portText.toStdString();
    baud_ = baud;
    StartConnection();
}

// The steps of a connection from an open channel on: the operator's Connect,
// or the same port back after its line had gone.
void CMyQuilDlg::StartConnection()
{
    session_.SetNotifyWindow(NotificationSink{
        [target = window_](int message, std::uintptr_t wParam, std::intptr_t lParam) {
            target->Post(message, wParam, lParam);
        },
        [target = window_] { return target->IsAlive(); },
    });
    session_.ResetAtConnect();
    OnConnectionOpened();
}

void CMyQuilDlg::Disconnect()
{
    // A connection whose line has gone is still open to the operator, who
    // ends it here; no reconnection follows.
    const bool lineGone = portWatch_->IsWatching();
    if (!session_.IsOpen() && !lineGone)
        return;
    portWatch_->Stop();
    portName_.clear();
    EndConnectionThreads();
    // The commands clicked before go out first, each after its pause, and only
    // then does the port close; what is clicked from now on is not sent. The
    // window stays responsive meanwhile, its toggle held until the port closes.
    session_.CloseQueue();
    if (!session_.IsOpen() || session_.QueueIdle()) {
        FinishDisconnect();
        return;
    }
    disconnecting_ = true;
    connectToggle_->setEnabled(false);
    setCursor(Qt::BusyCursor);
    session_.AfterQueued(UiThreadCall::AfterWrite(this, [this] { FinishDisconnect(); }));
}

void CMyQuilDlg::FinishDisconnect()
{
    disconnecting_ = false;
    // The last command may still be on its way out: it is let go, not dropped.
    session_.CloseAfterSending();
    SetConnectedLook(false);
    connectToggle_->setEnabled(true);
    unsetCursor();
    session_.Flags().stopRequested.Raise();
}

bool CMyQuilDlg::Disconnecting() const
{
    return disconnecting_;
}

void CMyQuilDlg::EndConnectionThreads()
{
    // The threads end by themselves; nothing waits for them. Their stop comes
    // before the port closes: a sender in its command pause gives up at once,
    // and none of them writes once the port is open again.
    threads_.RequestStop();
    // What the poll thread may have posted already belongs to this connection and goes too.
    if (connection_) {
        connection_->Detach();
        QCoreApplication::removePostedEvents(this, protocol::WM_INITIAL_DATA_READY);
        connection_.reset();
    }
}

void CMyQuilDlg::SetConnectedLook(bool connected)
{
    connectToggle_->setText(connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
    search_->setEnabled(!connected);
    portList_->setEnabled(!connected);
    baudList_->setEnabled(!connected);
}

void CMyQuilDlg::OnConnectionOpened()
{
    timers_->Start(protocol::TIMER_INITIAL_DATA, protocol::kInitialDataMs);
    threads_.Begin();
    connection_ = MessageTarget::For(this);
    threads_.Start([this, target = connection_](std::stop_token stop) { PollThread::Run(stop, session_, target); });
}

void CMyQuilDlg::customEvent(QEvent* event)
{
    if (WindowMessage::As(event, protocol::WM_COMM_RECEIVE) != nullptr)
        OnCommReceive();
    else if (WindowMessage::As(event, protocol::WM_INITIAL_DATA_READY) != nullptr)
        OnInitialDataReady();
    else if (WindowMessage::As(event, protocol::WM_COMM_HANGUP) != nullptr)
        OnLineGone();
    else
        QDialog::customEvent(event);
}

void CMyQuilDlg::OnLineGone()
{
    // After a Disconnect it is old news; during one, nothing more can go out
    // on the line, so the port closes now and the Disconnect ends as usual.
    if (!session_.IsOpen())
        return;
    if (disconnecting_) {
        session_.ClosePort();
        return;
    }
    // The connection stays open to the operator until Disconnect. Its threads
    // end and the dead line is let go at once: the kernel gives an adapter
    // plugged in again its old name only once nobody holds the old one. Then
    // the port is watched for, and a connection starts on it again when it is
    // back, with no further box. A channel left open by a refused Connect has
    // no connection to restart.
    if (!portName_.empty()) {
        EndConnectionThreads();
        session_.Flags().stopRequested.Raise();
        session_.ClosePort();
        portWatch_->Start();
    }
    // Every command written until then is lost, so the operator hears of it
    // once, in the channel's own box.
    MessageBoxService::Current().Show(
        this, QStringLiteral("Class MySerialPortComm"),
        QStringLiteral("The port %1 has gone: the adapter was unplugged or the device closed the line.\r\n"
                       "Commands are not sent until it is back; the panel then connects again by itself. "
                       "Press Disconnect to stop waiting.")
            .arg(portList_->currentText()),
        MessageIcon::None, MessageButtons::Ok);
}

bool CMyQuilDlg::WatchingForLostPort() const
{
    return portWatch_->IsWatching();
}

void CMyQuilDlg::LookForLostPort()
{
    if (!session_.OpenChannel(portName_, baud_)) {
        session_.ClosePort();  // a port that opened but could not be set up is let go too
        return;
    }
    portWatch_->Stop();
    StartConnection();
}

void CMyQuilDlg::OnCommReceive()
{
    session_.ReceiveQueued();
}

void CMyQuilDlg::OnInitialDataReady()
{
    // The whole state that the poll waited for, each kind by its page, in the
    // panel's fixed order of the first fill: EDID, network, routing.
    for (const DataKind kind : {DataKind::Edid, DataKind::Net, DataKind::Routing})
        views_.ShowKind(kind, RefreshForm::Updater);
    // The first whole snapshot is in: the start-up tick must not call it late,
    // whatever comes before the name request has gone out.
    session_.Flags().initialDataDone.Raise();
    // The name request's settling time holds the sender, not the window: the
    // window goes on painting, while a command clicked meanwhile waits for its
    // turn until the time is over, and only then for its own pause. The name
    // deadline is handed to the window at the end of that time, ahead of such
    // a command's own, so a Get clicked meanwhile keeps its 1500 ms. The
    // updater belongs to the connection that asked and starts only while it lasts.
    const std::weak_ptr<MessageTarget> connection = connection_;
    CommandSender::Written settled = UiThreadCall::AfterWrite(this, [this, connection] {
        nameDeadline_->Start(protocol::kNameReplyAfterInitialMs);
        const std::shared_ptr<MessageTarget> asked = connection.lock();
        if (asked && asked == connection_)
            StartUpdater();
    });
    session_.Queue(CommandSet::ReadName(), [settled = std::move(settled)] {
        DeviceSession::CommandPause(std::chrono::milliseconds(protocol::kNameRequestSettleMs), {});
        settled();
    });
}

void CMyQuilDlg::StartUpdater()
{
    threads_.Start([this](std::stop_token stop) { UpdaterThread::Run(stop, session_.Flags(), *uiCalls_, views_); });
}

// ---- Timers -------------------------------------------------------------------

void CMyQuilDlg::OnTimer(int id)
{
    if (nameDeadline_->OnTick(id))
        return;
    if (id == protocol::TIMER_INITIAL_DATA) {
        timers_->Stop(id);
        if (!session_.Flags().initialDataDone.IsRaised())
            MessageBoxService::Error(this, QStringLiteral("Sorry...\r\nGet data timeout...\r\nThe software will continue "
                                                          "to get data...\r\nthank you..."));
    }
}

// ---- Device name --------------------------------------------------------------

void CMyQuilDlg::OnGet()
{
    session_.Queue(CommandSet::ReadName(), UiThreadCall::AfterWrite(this, [this] { nameDeadline_->Start(); }));
}

void CMyQuilDlg::OnEditClicked(bool pressed)
{
    nameBox_->setEnabled(pressed);
    LabelEditToggle(pressed);
    if (pressed)
        return;
    // A name that GBK cannot hold, or that does not fit the command, is refused
    // whole; the box keeps it so the operator can correct it.
    const OperatorCommand command = CommandSet::WriteName(nameBox_->text().toStdString());
    if (!command.Accepted()) {
        MessageBoxService::Error(this, QString::fromStdString(CommandSet::NameRefusalText(command.refusal)));
        return;
    }
    session_.Queue(command.bytes);
}

void CMyQuilDlg::LabelEditToggle(bool pressed)
{
    // "&&" shows one ampersand; a single one would underline the blank after it.
    SpokenName::SetCaption(editToggle_, pressed ? QStringLiteral("Save && Lock") : QStringLiteral("Edit"),
                           QStringLiteral("%1 the device name"));
}

void CMyQuilDlg::ShowDeviceName(ConnectionFlags::Flag& flag)
{
    // While the operator edits the name, a report (the one asked for on going
    // live comes about a second after Connect) must not replace the typing,
    // or Save & Lock would send the old name. The snapshot has it all the same.
    if (!editToggle_->isChecked()) {
        // The device's name is in GBK, the code page the panel writes names in,
        // so a name saved here reads back unchanged whatever the locale.
        nameBox_->setText(QString());
        nameBox_->setText(QString::fromStdString(GbkCodec::Decode(session_.Snapshot().name.View())));
    }
    flag.Lower();
}
