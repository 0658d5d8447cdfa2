#pragma once
// The routing page (the "Port Set" tab): which input each of the eight outputs
// carries, one click to route an input to one output or to all of them, a
// "Status" request for the device's routing, and a running text log.

#include "LogAppender.h"
#include "RefreshDeadline.h"
#include "PanelKinds.h"

#include <QString>
#include <QWidget>

#include <array>

class DataViews;
class DeviceSession;
class QButtonGroup;
class QLineEdit;
class QPlainTextEdit;
class WindowTimers;

class CDialog_Video_Switch : public QWidget {
    Q_OBJECT
public:
    enum : int {
        kClear = 1017,
        kFirstRadio = 1096,     // output o, input i: 1096 + 8 x (o - 1) + (i - 1)
        kFirstAllRadio = 1160,  // input i to every output: 1159 + i
        kFirstNumberBox = 1209, // output o: 1208 + o
        kAllNumberBox = 1217,
        kLog = 1218,
        kStatus = 1219,
    };

    // Reads the device only from the session's snapshot and writes only
    // through its send path. Builds the page's controls at once.
    CDialog_Video_Switch(DeviceSession& session, QWidget* parent = nullptr);

    // Shows the snapshot's routing on the radios and number boxes, then lowers
    // routingReady (Updater) or routingReplied (Manual) and logs which it was.
    void ShowRoutingTable(RefreshForm form);
    // Makes the page the view of the routing.
    void RegisterViews(DataViews& views);

    // What a click runs. Outputs and inputs count from 1.
    void RouteOutput(int output, int input);
    void RouteAllOutputs(int input);
    void OnStatus();
    void OnClear();
    // The refresh deadline; other timer ids are ignored.
    void OnTimer(int id);

    const WindowTimers& Timers() const { return *timers_; }
    // The log as written, each line ending in "\r\n"; the log's document is
    // its only store.
    QString LogValue() const;

    // The log keeps this many of its newest lines: a panel left connected for
    // days logs a line for every routing report the device sends.
    static constexpr int kLogLineLimit = 1000;

private:
    static constexpr int kRows = 9;  // eight outputs, then "Output All"
    static constexpr int kAllRow = kRows - 1;

    void BuildControls();
    void OnRadioClicked(int id);
    void UncheckRow(int row);
    // Checks the radio of a 0-based input in a row; an input beyond the row checks nothing.
    void CheckInput(int row, int input);
    void Log(const QString& text);

    DeviceSession& session_;
    WindowTimers* timers_;
    RefreshDeadline deadline_;
    std::array<QButtonGroup*, kRows> rows_{};
    std::array<QLineEdit*, kRows> numberBoxes_{};
    QPlainTextEdit* log_ = nullptr;
    LogAppender logAppender_{nullptr};
};
