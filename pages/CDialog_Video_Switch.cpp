#include "CDialog_Video_Switch.h"

#include "CommandSet.h"
#include "ControlId.h"
#include "DataViews.h"
#include "DeviceSession.h"
#include "DialogLayout.h"
#include "LogAppender.h"
#include "Protocol.h"
#include "UiThreadCall.h"
#include "WindowTimers.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

namespace {

constexpr int kInputs = 8;

// Placement in dialog units: nine rows stacked, each a group box with its eight
// buttons and, at its right end, its number box; "Status" and "Clear" to the
// right at the top, the log below them down to the bottom of the last row.
constexpr int kRowLeft = 7;
constexpr int kRowTop = 4;
constexpr int kRowPitch = 36;
constexpr int kRowWidth = 286;
constexpr int kRowHeight = 33;
constexpr int kRadioLeft = 15;
constexpr int kRadioPitch = 28;
constexpr int kRadioTop = 12;  // from the row's top, below the group's caption
constexpr int kRadioWidth = 24;
constexpr int kRadioHeight = 16;
constexpr int kBoxLeft = 245;
constexpr int kBoxTop = 10;
constexpr int kBoxWidth = 40;
constexpr int kBoxHeight = 20;
constexpr int kSideLeft = kRowLeft + kRowWidth + 8;
constexpr int kButtonWidth = 70;
constexpr int kButtonHeight = 16;
constexpr int kButtonGap = 6;
constexpr int kLogTop = 30;

// Where a number box's text starts below the box's top edge.
constexpr int kNumberTextDrop = 3;

int RowTop(int row)
{
    return kRowTop + kRowPitch * row;
}

QString RowCaption(int row, int allRow)
{
    return row == allRow ? QStringLiteral("Output All") : QStringLiteral("Output%1").arg(row + 1);
}

// The row as a screen reader names it: the buttons say only their input's
// number, and their group box is a sibling, not a parent.
QString RowName(int row, int allRow)
{
    return row == allRow ? QStringLiteral("All outputs") : QStringLiteral("Output %1").arg(row + 1);
}

}  // namespace

CDialog_Video_Switch::CDialog_Video_Switch(DeviceSession& session, QWidget* parent)
    : QWidget(parent), session_(session), timers_(new WindowTimers(this, [this](int id) { OnTimer(id); })),
      deadline_(*timers_, session.Flags(), DataKind::Routing, [this] { ShowRoutingTable(RefreshForm::Manual); },
                [this] { Log(QStringLiteral("Set Fail! Manual refresh timeout...\r\n")); })
{
    setFont(DialogLayout::DialogFont(8));
    BuildControls();
}

void CDialog_Video_Switch::BuildControls()
{
    const DialogLayout units(font());
    const int bottom = RowTop(kAllRow) + kRowHeight;
    resize(units.ToPixels(kSideLeft + 2 * kButtonWidth + kButtonGap + 7, bottom + 4));

    const QFont numberFont = DialogLayout::YaHei(20);
    for (int row = 0; row < kRows; ++row) {
        const int top = RowTop(row);
        units.Place(new QGroupBox(RowCaption(row, kAllRow), this), kRowLeft, top, kRowWidth, kRowHeight);

        // The row's buttons are one exclusive group, as automatic radios are;
        // the rows are independent of each other.
        auto* group = new QButtonGroup(this);
        for (int input = 0; input < kInputs; ++input) {
            const int id = kFirstRadio + kInputs * row + input;
            QPushButton* radio = ControlId::MakeButton(this, id, QString::number(input + 1), true);
            units.Place(radio, kRadioLeft + kRadioPitch * input, top + kRadioTop, kRadioWidth, kRadioHeight);
            radio->setAccessibleName(QStringLiteral("%1, input %2").arg(RowName(row, kAllRow)).arg(input + 1));
            group->addButton(radio, id);
        }
        connect(group, &QButtonGroup::idClicked, this, &CDialog_Video_Switch::OnRadioClicked);
        rows_[row] = group;

        auto* box = new QLineEdit(this);
        ControlId::Set(box, row == kAllRow ? kAllNumberBox : kFirstNumberBox + row);
        box->setReadOnly(true);
        box->setAccessibleName(QStringLiteral("%1, input shown").arg(RowName(row, kAllRow)));
        box->setFont(numberFont);
        box->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        box->setTextMargins(0, kNumberTextDrop, 0, 0);
        units.Place(box, kBoxLeft, top + kBoxTop, kBoxWidth, kBoxHeight);
        numberBoxes_[row] = box;
    }

    QPushButton* status = ControlId::MakeButton(this, kStatus, QStringLiteral("Status"));
    units.Place(status, kSideLeft, RowTop(0) + 4, kButtonWidth, kButtonHeight);
    status->setAccessibleName(QStringLiteral("Status: read the routing"));
    QPushButton* clear = ControlId::MakeButton(this, kClear, QStringLiteral("Clear"));
    clear->setAccessibleName(QStringLiteral("Clear the routing log"));
    units.Place(clear, kSideLeft + kButtonWidth + kButtonGap, RowTop(0) + 4, kButtonWidth, kButtonHeight);

    log_ = new QPlainTextEdit(this);
    ControlId::Set(log_, kLog);
    log_->setReadOnly(true);
    log_->setAccessibleName(QStringLiteral("Routing log"));
    log_->setUndoRedoEnabled(false);
    log_->setLineWrapMode(QPlainTextEdit::NoWrap);  // long lines scroll sideways instead
    log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log_->setFont(DialogLayout::YaHei(10));
    log_->setMaximumBlockCount(kLogLineLimit + 1);  // the lines, and the empty one after the last line end
    units.Place(log_, kSideLeft, kLogTop, 2 * kButtonWidth + kButtonGap, bottom - kLogTop);
    logAppender_ = LogAppender(log_);

    connect(status, &QPushButton::clicked, this, &CDialog_Video_Switch::OnStatus);
    connect(clear, &QPushButton::clicked, this, &CDialog_Video_Switch::OnClear);
}

void CDialog_Video_Switch::OnRadioClicked(int id)
{
    const int offset = id - kFirstRadio;
    if (id < kFirstAllRadio)
        RouteOutput(offset / kInputs + 1, offset % kInputs + 1);
    else
        RouteAllOutputs(id - kFirstAllRadio + 1);
}

void CDialog_Video_Switch::RouteOutput(int output, int input)
{
    if (output < 1 || output > kInputs || input < 1 || input > kInputs)
        return;
    CheckInput(output - 1, input - 1);  // already so after a click
    UncheckRow(kAllRow);
    numberBoxes_[kAllRow]->clear();
    numberBoxes_[output - 1]->setText(QString::number(input));
    Log(QStringLiteral("Set Input %1 to Output %2!\r\n").arg(input).arg(output));
    session_.Queue(CommandSet::RouteOutput(output, input));
}

void CDialog_Video_Switch::RouteAllOutputs(int input)
{
    if (input < 1 || input > kInputs)
        return;
    for (int row = 0; row < kRows; ++row) {
        CheckInput(row, input - 1);
        numberBoxes_[row]->setText(QString::number(input));
    }
    Log(QStringLiteral("Set Input %1 to All Output !\r\n").arg(input));
    session_.Queue(CommandSet::RouteAll(input));
}

void CDialog_Video_Switch::OnStatus()
{
    Log(QStringLiteral("Get All Ports\r\nWaiting...\r\n"));
    session_.Queue(CommandSet::StatusRouting(), UiThreadCall::AfterWrite(this, [this] { deadline_.Start(); }));
}

void CDialog_Video_Switch::OnTimer(int id)
{
    deadline_.OnTick(id);
}

void CDialog_Video_Switch::RegisterViews(DataViews& views)
{
    views.Register(DataKind::Routing, [this](RefreshForm form) { ShowRoutingTable(form); });
}

void CDialog_Video_Switch::ShowRoutingTable(RefreshForm form)
{
    const RoutingTable& routing = session_.Snapshot().routing;
    numberBoxes_[kAllRow]->clear();
    UncheckRow(kAllRow);
    for (int output = 0; output < kRows - 1; ++output) {
        // An entry of 8 or more names no input of the page: its row shows the
        // number and checks nothing, rather than a radio of the next row.
        const int input = routing[output] & protocol::kRoutingInputMask;
        CheckInput(output, input);
        numberBoxes_[output]->setText(QString::number(input + 1));
    }
    const auto sameInput = [&](std::uint8_t entry) {
        return (entry & protocol::kRoutingInputMask) == (routing[0] & protocol::kRoutingInputMask);
    };
    if (std::all_of(routing.begin(), routing.end(), sameInput)) {
        const int input = routing[0] & protocol::kRoutingInputMask;
        CheckInput(kAllRow, input);
        numberBoxes_[kAllRow]->setText(QString::number(input + 1));
    }

    PanelKinds::Flag(session_.Flags(), DataKind::Routing, form).Lower();
    Log(form == RefreshForm::Updater ? QStringLiteral("Auto data refresh succeeded !\r\n")
                                     : QStringLiteral("Manual data refresh succeeded !\r\n"));
}

void CDialog_Video_Switch::OnClear()
{
    logAppender_.Replace(QString());
}

QString CDialog_Video_Switch::LogValue() const
{
    // Every line is written with a "\r\n" end, which the document keeps as a
    // block break.
    return log_->toPlainText().replace(u'\n', QStringLiteral("\r\n"));
}

void CDialog_Video_Switch::UncheckRow(int row)
{
    // An exclusive group keeps its checked button checked; only a group that is
    // not exclusive for the moment lets the whole row go up.
    QButtonGroup* group = rows_[row];
    group->setExclusive(false);
    for (QAbstractButton* radio : group->buttons())
        radio->setChecked(false);
    group->setExclusive(true);
}

void CDialog_Video_Switch::CheckInput(int row, int input)
{
    UncheckRow(row);
    if (input >= 0 && input < kInputs)
        rows_[row]->button(kFirstRadio + kInputs * row + input)->setChecked(true);
}

void CDialog_Video_Switch::Log(const QString& text)
{
    // The log's document drops its oldest lines beyond its block limit.
    logAppender_.Append(text);
}
