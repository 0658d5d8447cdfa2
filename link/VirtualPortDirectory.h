#pragma once
// The per-user folder in which a program that offers a serial port on a
// pseudo-terminal (the device simulator) publishes it: one symbolic link per
// port, named for the port and pointing at the pseudo-terminal. The folder is
// used only when it belongs to the user and nobody else can write into it, so
// no other account can plant a port in someone's list.

#include <string>
#include <vector>

class VirtualPortDirectory {
public:
    // $XDG_RUNTIME_DIR/hdmi-matrix/ports, or /tmp/hdmi-matrix-<uid>/ports.
    static std::string Path();

    // Creates the folder (mode 0700) when it is missing; false when it cannot
    // be made or is not safe to use.
    static bool Ensure();

    // The folder exists, is a real folder owned by the user and only the user
    // can write to it (checked for the folder and for its parent).
    static bool IsTrusted();

    // Names of the published ports whose pseudo-terminal still exists, sorted.
    // A port whose name /dev holds is left out: that name opens /dev's entry.
    static std::vector<std::string> LivePorts();

    // Whether /dev has an entry of that name (device, folder or link, even a
    // dangling one). A bare port name means that entry, so no published port
    // can go by it.
    static bool IsDeviceName(const std::string& name);

    // A bare name: /dev/NAME when /dev has it, else the published port of that
    // name (its link path), else /dev/NAME. A name with a slash is a path
    // already. A name LivePorts gives resolves to its link.
    static std::string Resolve(const std::string& name);
};
