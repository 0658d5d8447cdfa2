#pragma once
// Watches for a serial port that has gone (an adapter pulled, a simulator's
// port taken away) to come back. A port comes back as an entry of /dev or of
// the virtual port folder, so every change of those folders is a moment to
// look; the folders are watched through inotify, so nothing runs between
// changes. A slow timer looks as well, for an open that failed for a reason
// that no folder change announces, such as another program (ModemManager on a
// new ACM device) holding the port for a few seconds.

#include <QObject>

#include <functional>

class QFileSystemWatcher;
class QTimer;

class PortReturnWatch : public QObject {
public:
    // look runs on this object's thread, at most once per chance, while the
    // watch is on; it tries the port and calls Stop once it is back.
    PortReturnWatch(std::function<void()> look, QObject* parent);

    void Start();
    void Stop();
    bool IsWatching() const { return watching_; }

private:
    void Look();

    std::function<void()> look_;
    QFileSystemWatcher* folders_;
    QTimer* backstop_;
    bool watching_ = false;
};
