#pragma once
// Window timers by numeric id, as a window keeps them: each id ticks at its
// period until it is stopped, and starting a running id restarts its period.
// Every tick calls the window's one tick handler with the id, to the
// millisecond of its period.

#include "PanelMessages.h"  // the panel's timer ids and times

#include <QObject>

#include <functional>
#include <map>

class QTimer;

class WindowTimers : public QObject {
    Q_OBJECT
public:
    using TickHandler = std::function<void(int id)>;

    WindowTimers(QObject* owner, TickHandler onTick);

    void Start(int id, int periodMs);
    void Stop(int id);
    bool IsRunning(int id) const;
    int Period(int id) const;  // 0 when the id was never started

private:
    TickHandler onTick_;
    std::map<int, QTimer*> timers_;
};
