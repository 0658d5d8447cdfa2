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
    // empty name takes the first free ttySIMn. On failure error says why.
    bool Open(const std::string& name, unsigned baud, std::string* error);
    // Removes the link, then closes the terminal: an open slave sees a hang-up.
    void Close();
    bool IsOpen() const { return master_ >= 0; }

    int MasterFd() const { return master_; }
    // Readable when someone opened or closed the slave end; then call ReadPeerEvents.
    int WatchFd() const { return watch_; }
    void ReadPeerEvents();
    // Someone other than the simulator has the slave end open.
    bool HasPeer() const { return peers_ > 0; }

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

    int master_ = -1;
    int slave_ = -1;  // kept open: the master never sees a hang-up, and the line settings stay readable
    int watch_ = -1;
    int lock_ = -1;
    int peers_ = 0;
    std::string name_;
    std::string slavePath_;
};
