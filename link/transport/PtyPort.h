#pragma once
// A pseudo-terminal in raw mode, published as a virtual serial port: a link
// named for the port in the private port folder (or, for the hub run as a
// system service, the system's port folder), pointing at the terminal's
// slave end, which the panel opens. The publisher (the simulator, or the hub
// sharing its line) keeps the master end.
//
// Next to each link lies a lock file (".NAME.lock", hidden from the port list)
// that the publisher holds locked while it runs. A link whose lock is free was
// left by a publisher that died; it is removed by the next one, even when the
// terminal number it names has since been given to another terminal.

#include "VirtualPortDirectory.h"

#include <string>

class PtyPort {
public:
    static constexpr const char* kDefaultPrefix = "ttySIM";
    static constexpr int kMaxDefaultNames = 64;

    explicit PtyPort(VirtualPortDirectory::Scope scope = VirtualPortDirectory::Scope::User) : scope_(scope) {}
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    // Opens a terminal at the given line speed and publishes it as name; an
    // empty name takes the first free prefix + n (ttySIMn). A name /dev has
    // is refused. On failure error says why.
    bool Open(const std::string& name, unsigned baud, std::string* error,
              const std::string& defaultPrefix = kDefaultPrefix);
    // Removes the link, then closes the terminal: an open slave sees a hang-up.
    void Close();
    bool IsOpen() const { return master_ >= 0; }

    int MasterFd() const { return master_; }
    // Readable when a program opened or closed the slave end; then call
    // FollowOpeners.
    int WatchFd() const { return watch_; }
    // Counts the opens and closes of the slave end seen since the last call.
    // At a last close the port is brought to where a real port is after it:
    // exclusive mode (TIOCEXCL) off, unread output dropped.
    void FollowOpeners();
    // Whether a program other than the simulator has the slave end open, as
    // of the opens and closes reported so far (it follows them first). It
    // never touches the terminal, so a program's exclusive mode holds for as
    // long as it has the port open.
    bool HasPeer();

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
    static void RemoveStaleLinks(VirtualPortDirectory::Scope scope = VirtualPortDirectory::Scope::User);

private:
    bool Claim(const std::string& name);
    bool Fail(std::string* error, const std::string& what);

    int OpenSlave() const;
    bool ShareWithFolderGroup() const;

    VirtualPortDirectory::Scope scope_;

    int master_ = -1;
    // Kept open from before the watch starts until the port closes: with it
    // the simulator clears exclusive mode and drops unread output at a last
    // close, which nobody could open the terminal for while exclusive mode
    // holds. Being open, it hides the master's hang-up, so who else is on the
    // line is counted from the watch's events instead.
    int slave_ = -1;
    int watch_ = -1;
    int slaveWatch_ = -1;  // the watch on the slave end's node; the one on its folder only breaks up merges
    int openers_ = 0;      // programs other than the simulator with the slave end open
    int lock_ = -1;
    std::string name_;
    std::string slavePath_;
};
