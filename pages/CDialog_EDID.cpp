#include "CDialog_EDID.h"

#include "CommandSet.h"
#include "ControlId.h"
#include "DataViews.h"
#include "DeviceSession.h"
#include "DialogLayout.h"
#include "EdidModeRules.h"
#include "MessageBoxService.h"
#include "Protocol.h"
#include "UiThreadCall.h"
#include "WindowTimers.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <optional>

namespace {

// The mode list: an item's index is the mode the device stores and the mode code sent.
QStringList ModeList()
{
    QStringList modes;
    for (int mode = 0; mode < EdidModeRules::kModeCount; ++mode)
        modes << QString::fromLatin1(EdidModeRules::ModeName(mode));
    return modes;
}
constexpr int kInitialMode = 2;  // "4K2K@60[YC420]"

struct OptionControl {
    const char* label;
    bool radio;  // the three channel options are radio buttons, the rest check boxes
    int x;       // place inside the input's group, in dialog units
    int y;
};
// In id order, HDR (bit 7) to 3D (bit 0).
constexpr OptionControl kOptionControls[] = {
    {"HDR", false, 8, 30},   {"48Bit", false, 104, 42}, {"36Bit", false, 56, 42}, {"30Bit", false, 8, 42},
    {"7.1CH", true, 8, 54},  {"5.1CH", true, 56, 54},   {"2.0CH", true, 104, 54}, {"3D", false, 56, 30},
};

// Dialog units: the groups stand in four rows of two.
constexpr int kGroupLeft = 7;
constexpr int kGroupTop = 7;
constexpr int kGroupWidth = 212;
constexpr int kGroupHeight = 70;
constexpr int kGroupStepX = 220;
constexpr int kGroupStepY = 76;

constexpr std::uint8_t OptionBit(int option)
{
    return static_cast<std::uint8_t>(0x80 >> option);
}

}  // namespace

CDialog_EDID::CDialog_EDID(DeviceSession& session, QWidget* parent)
    : QWidget(parent), session_(session), timers_(new WindowTimers(this, [this](int id) { OnTimer(id); })),
      deadline_(*timers_, session.Flags(), DataKind::Edid, [this] { ShowEdidTable(RefreshForm::Manual); },
                [this] { MessageBoxService::RefreshTimeout(this); })
{
    setFont(DialogLayout::DialogFont(8));
    const DialogLayout units(font());
    resize(units.ToPixels(kGroupLeft + kGroupStepX + kGroupWidth + 7, kGroupTop + 3 * kGroupStepY + kGroupHeight + 7));
    for (int input = 1; input <= kInputs; ++input)
        BuildRow(input);
    InitPage();
}

void CDialog_EDID::BuildRow(int input)
{
    const DialogLayout units(font());
    const int left = kGroupLeft + (input - 1) % 2 * kGroupStepX;
    const int top = kGroupTop + (input - 1) / 2 * kGroupStepY;
    const auto place = [&](QWidget* control, int x, int y, int width, int height) {
        units.Place(control, left + x, top + y, width, height);
    };
    InputRow& row = Row(input);

    // The controls are the page's children, as on a dialog template; the group
    // box only frames them, so it comes first and stays beneath.
    place(new QGroupBox(QStringLiteral("Set Input HDMI %1").arg(input), this), 0, 0, kGroupWidth, kGroupHeight);
    auto* modeLabel = new QLabel(QStringLiteral("Mode :"), this);
    place(modeLabel, 8, 15, 24, 8);
    row.mode = new QComboBox(this);
    ControlId::Set(row.mode, ComboId(input));
    // A screen reader on Linux names a combo box by its label (the buddy): the
    // label says which input, as the group box it stands in is not its parent.
    const QString inputName = QStringLiteral("Input %1").arg(input);
    modeLabel->setBuddy(row.mode);
    modeLabel->setAccessibleName(inputName + QStringLiteral(" mode"));
    row.mode->setAccessibleName(inputName + QStringLiteral(" mode"));
    place(row.mode, 34, 12, 100, 14);
    QPushButton* read = ControlId::MakeButton(this, ReadId(input), QStringLiteral("Read"));
    place(read, 150, 11, 54, 14);
    read->setAccessibleName(inputName + QStringLiteral(" Read"));
    read->setAccessibleDescription(QStringLiteral("Reads every input's EDID from the device"));
    QPushButton* apply = ControlId::MakeButton(this, ApplyId(input), QStringLiteral("Apply"));
    place(apply, 150, 45, 54, 14);
    apply->setAccessibleName(inputName + QStringLiteral(" Apply"));

    row.channels = new QButtonGroup(this);
    row.channels->setExclusive(true);
    for (int option = 0; option < kOptions; ++option) {
        const OptionControl& kind = kOptionControls[option];
        QAbstractButton* control = nullptr;
        if (kind.radio) {
            auto* radio = new QRadioButton(QString::fromLatin1(kind.label), this);
            radio->setAutoExclusive(false);  // the input's own group decides, not the shared parent
            row.channels->addButton(radio);
            control = radio;
        } else {
            control = new QCheckBox(QString::fromLatin1(kind.label), this);
        }
        ControlId::Set(control, OptionId(input, static_cast<Option>(option)));
        control->setAccessibleName(inputName + u' ' + QString::fromLatin1(kind.label));
        place(control, kind.x, kind.y, 44, 10);
        row.options[option] = control;
    }

    connect(row.mode, &QComboBox::activated, this, [this, input] { ApplyModeRules(input); });
    connect(read, &QPushButton::clicked, this, &CDialog_EDID::OnRead);
    connect(apply, &QPushButton::clicked, this, [this, input] { SendEdidSettings(input); });
    connect(row.channels, &QButtonGroup::buttonClicked, this,
            [this, input](QAbstractButton* clicked) { OnChannelClicked(input, clicked); });
}

void CDialog_EDID::InitPage()
{
    const QFont modeFont = DialogLayout::YaHei(9);
    for (int input = 1; input <= kInputs; ++input) {
        InputRow& row = Row(input);
        row.mode->setFont(modeFont);
        row.mode->addItems(ModeList());
        row.mode->setCurrentIndex(kInitialMode);
        SetChecked(input, Ch20, true);
        // Hidden for good, yet its check state still follows the mode rules and goes out as bit 6.
        row.options[Bit48]->hide();
    }
}

void CDialog_EDID::ShowEdidTable(RefreshForm form)
{
    for (int input = 1; input <= kInputs; ++input) {
        const EdidEntry& entry = session_.Snapshot().edid[static_cast<std::size_t>(input - 1)];
        ShowEntry(input, entry.mode, entry.options);
    }
    PanelKinds::Flag(session_.Flags(), DataKind::Edid, form).Lower();
}

void CDialog_EDID::RegisterViews(DataViews& views)
{
    views.Register(DataKind::Edid, [this](RefreshForm form) { ShowEdidTable(form); });
}

void CDialog_EDID::ShowEntry(int input, std::uint8_t mode, std::uint8_t options)
{
    // Nothing received yet: no mode is shown and the options stay as they are.
    if (mode >= protocol::kEdidModeCount) {
        Row(input).mode->setCurrentIndex(-1);
        return;
    }
    Row(input).mode->setCurrentIndex(mode);
    ApplyAvailability(input, mode, options);
}

void CDialog_EDID::ApplyModeRules(int input)
{
    const int selected = Row(input).mode->currentIndex();
    if (selected < 0)
        return;
    // The stored options come back only for the stored mode; otherwise the
    // available options keep the operator's check marks.
    const EdidEntry& stored = session_.Snapshot().edid[static_cast<std::size_t>(input - 1)];
    ApplyAvailability(input, selected, stored.mode == selected ? std::optional(stored.options) : std::nullopt);
}

void CDialog_EDID::ApplyAvailability(int input, int mode, std::optional<std::uint8_t> options)
{
    // The options the mode does not allow are unchecked and disabled.
    const std::uint8_t available = EdidModeRules::AvailableOptions(mode);
    for (int option = 0; option < kOptions; ++option) {
        QAbstractButton* control = Row(input).options[option];
        const std::uint8_t bit = OptionBit(option);
        if ((available & bit) != 0) {
            control->setEnabled(true);
            if (options)
                SetChecked(input, option, (*options & bit) != 0);
        } else {
            SetChecked(input, option, false);
            control->setEnabled(false);
        }
    }
}

void CDialog_EDID::SendEdidSettings(int input)
{
    const int selected = Row(input).mode->currentIndex();
    const std::optional<int> mode = selected >= 0 ? std::optional(selected) : std::nullopt;
    session_.Queue(CommandSet::SetEdid(input, mode, OptionBits(input)));
}

void CDialog_EDID::OnRead()
{
    // The request does not lower edidReplied: any EDID frame decoded since the
    // last manual refresh satisfies the deadline.
    session_.Queue(CommandSet::StatusEdid(), UiThreadCall::AfterWrite(this, [this] { deadline_.Start(); }));
}

void CDialog_EDID::OnTimer(int id)
{
    deadline_.OnTick(id);
}

void CDialog_EDID::OnChannelClicked(int input, QAbstractButton* clicked)
{
    // After a device report several channels may be checked. The group then
    // unchecks only the one it last knew as checked, and may even take a click
    // on another checked channel as unchecking it; the click leaves just the
    // clicked channel checked, as a radio button click always does.
    for (int option : {Ch71, Ch51, Ch20})
        SetChecked(input, option, Row(input).options[option] == clicked);
}

void CDialog_EDID::SetChecked(int input, int option, bool checked)
{
    QAbstractButton* control = Row(input).options[option];
    if (control->isChecked() == checked)
        return;
    // An exclusive group refuses to uncheck its checked button and unchecks
    // the others when one is checked; the page sets each state as it is.
    QButtonGroup* group = control->group();
    if (group != nullptr)
        group->setExclusive(false);
    control->setChecked(checked);
    if (group != nullptr)
        group->setExclusive(true);
}

std::uint8_t CDialog_EDID::OptionBits(int input) const
{
    // Every control counts, whether enabled, disabled or hidden.
    std::uint8_t bits = 0;
    for (int option = 0; option < kOptions; ++option) {
        if (Row(input).options[option]->isChecked())
            bits |= OptionBit(option);
    }
    return bits;
}
