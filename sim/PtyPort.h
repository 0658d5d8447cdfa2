#pragma once
// A pseudo-terminal in raw mode, published as a virtual serial port: a link
// named for the port in the private port folder, pointing at the terminal's
// slave end, which the panel opens. The simulator keeps the master end.
//
// Next to each link lies a lock file (".NAME.lock", hidden from the port list)
// that the publisher holds locked while it runs. A link whose lock is free was
// left by a publisher that died; it is removed by the next one, even when the
// terminal number it names has since been given to another terminal.

#include <string>

class PtyPort {
public:
    static constexpr const char* kDefaultPrefix = "ttySIM";
    static constexpr int kMaxDefaultNames = 64;

    PtyPort() = default;
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    // Opens a terminal at the given line speed and publishes it as name; an
    // empty name takes the first free ttySIMn. A name /dev has is refused.
    // On failure error says why.
    bool Open(const std::string& name, unsigned baud, std::string* error);
    // Removes the link, then closes the terminal: an open slave sees a hang-up.
    void Close();
    bool IsOpen() const { return master_ >= 0; }

    int MasterFd() const { return master_; }
    // Readable when a program that had the slave end open for writing (as the
    // panel has) closed it; then call CatchUpWithCloses.
    int WatchFd() const { return watch_; }
    // Reads the watch; after a close it looks at the line (HasPeer), so a last
    // close is followed at once by what a real port does at it. True when it
    // still found someone: the close is seen a moment before the closing
    // program lets go, so the caller should look again a little later.
    bool CatchUpWithCloses();
    // Whether a program other than the simulator has the slave end open, as
    // the kernel counts openers, so no open or close can be missed. With
    // nobody left, the port is also brought to where a real port is after its
    // last close: exclusive mode (TIOCEXCL) off, unread output dropped. While
    // it looks, exclusive mode is off for some microseconds.
    bool HasPeer();
    // Takes back the simulator's own handle of the slave end if it lost it;
    // false when it cannot.
    bool HoldSlave();

    const std::string& Name() const { return name_; }
    const std::string& SlavePath() const { return slavePath_; }
    std::string LinkPath() const;

    // The speed the panel set on its end (the last one set, whoever set it).
    unsigned Baud() const;
    // Drops what was sent but not yet read at the slave end.
    void DiscardUnread();

    // A usable port name: letters, digits, '_', '-', '.', not starting with '.'.
    static bool IsValidName(const std::string& name);
    // Removes every link in the port folder that no running publisher holds.
    static void RemoveStaleLinks();

private:
    bool Claim(const std::string& name);
    bool Fail(std::string* error, const std::string& what);

    int OpenSlave() const;

    int master_ = -1;
    // Kept open, read-only so that its close is no event of the watch: with it
    // the simulator can clear exclusive mode and drop unread output at a last
    // close. HasPeer lets go of it for a moment, as it would count as an opener.
    int slave_ = -1;
    int watch_ = -1;
    int lock_ = -1;
    std::string name_;
    std::string slavePath_;
};
