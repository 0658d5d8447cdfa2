#pragma once
// The EDID page (the "EDID Config" tab): for each of the eight inputs, the
// EDID mode and the options that the input presents to its source. "Apply"
// sends one input's setting; "Read" asks the device for all eight and the
// page's deadline shows what came back.

#include "PanelKinds.h"
#include "RefreshDeadline.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>

class DataViews;
class DeviceSession;
class QAbstractButton;
class QButtonGroup;
class QComboBox;
class WindowTimers;

class CDialog_EDID : public QWidget {
    Q_OBJECT
public:
    static constexpr int kInputs = 8;
    static constexpr int kOptions = 8;

    // The option controls of one input, in id order; option k carries bit 7 - k.
    enum Option : int { Hdr, Bit48, Bit36, Bit30, Ch71, Ch51, Ch20, ThreeD };

    // Inputs count from 1.
    static int ComboId(int input) { return 1259 + input; }
    static int ReadId(int input) { return kReadIds[input - 1]; }
    static int ApplyId(int input) { return kReadIds[input - 1] + 1; }
    static int OptionId(int input, Option option) { return 1262 + 8 * input + option; }

    // Builds the page's controls and initialises them. Reads the device only
    // from the session's snapshot and writes only through its send path.
    CDialog_EDID(DeviceSession& session, QWidget* parent = nullptr);

    // Shows the snapshot's EDID table on all eight inputs, then lowers
    // edidReady (Updater) or edidReplied (Manual).
    void ShowEdidTable(RefreshForm form);
    // Makes the page the view of the EDID table.
    void RegisterViews(DataViews& views);

    // The operator chose a mode for the input: the mode's option availability
    // applies, and the stored options come back when the choice is the stored mode.
    void ApplyModeRules(int input);
    // "Apply": sends the input's mode and options.
    void SendEdidSettings(int input);
    // Any "Read": asks for all eight inputs and starts the reply deadline.
    void OnRead();
    // The page's tick handler: the reply deadline.
    void OnTimer(int id);

    const WindowTimers& Timers() const { return *timers_; }

private:
    static constexpr std::array<int, kInputs> kReadIds{1016, 1019, 1022, 1025, 1031, 1037, 1043, 1049};

    struct InputRow {
        QComboBox* mode = nullptr;
        std::array<QAbstractButton*, kOptions> options{};
        QButtonGroup* channels = nullptr;  // 7.1CH, 5.1CH, 2.0CH: one exclusive group
    };

    void BuildRow(int input);
    void InitPage();
    void ShowEntry(int input, std::uint8_t mode, std::uint8_t options);
    // Enables the options the mode makes available, unchecks and disables the
    // rest, and sets the available ones from options when there are any.
    void ApplyAvailability(int input, int mode, std::optional<std::uint8_t> options);
    void OnChannelClicked(int input, QAbstractButton* clicked);

    // Check states set by the page itself bypass the channel group's
    // exclusivity, so a device report can show several channels checked.
    void SetChecked(int input, int option, bool checked);
    std::uint8_t OptionBits(int input) const;

    InputRow& Row(int input) { return rows_[input - 1]; }
    const InputRow& Row(int input) const { return rows_[input - 1]; }

    DeviceSession& session_;
    WindowTimers* timers_;
    RefreshDeadline deadline_;
    std::array<InputRow, kInputs> rows_;
};
