#pragma once
// The folders in which a program that offers a serial port on a
// pseudo-terminal (the device simulator, the hub) publishes it: one symbolic
// link per port, named for the port and pointing at the pseudo-terminal.
//
// The per-user folder is used only when it belongs to the user and nobody
// else can write into it. The system's folder is where the hub run as a
// system service publishes for every member of dialout; it is used only when
// it and its parent are real folders that no one but their owners can write
// to, the parent belonging to root or to the user, so only root (or the user)
// can have chosen who publishes there. Either way no other account can plant
// a port in someone's list.

#include <string>
#include <vector>

class VirtualPortDirectory {
public:
    enum class Scope { User, System };

    // The system's folder, made by the system unit (RuntimeDirectory=).
    static constexpr const char* kSystemPath = "/run/hdmi-matrix/ports";
    // An absolute path in this variable stands in for the system's folder (tests).
    static constexpr const char* kSystemPathVariable = "HDMI_MATRIX_SYSTEM_PORTS";

    // User: $XDG_RUNTIME_DIR/hdmi-matrix/ports, or /tmp/hdmi-matrix-<uid>/ports.
    // System: /run/hdmi-matrix/ports.
    static std::string Path(Scope scope = Scope::User);

    // Creates the per-user folder (mode 0700) when it is missing; false when it
    // cannot be made or is not safe to use. The system's folder is never made
    // here: true when it is trusted and belongs to the user, who may publish in it.
    static bool Ensure(Scope scope = Scope::User);

    // The folder exists and is safe to read (see above): for the per-user
    // folder a real folder owned by the user that only the user can write to,
    // checked for the folder and for its parent.
    static bool IsTrusted(Scope scope = Scope::User);

    // Names of the published ports whose pseudo-terminal still exists: the
    // per-user folder's, then the system folder's, each sorted. A port whose
    // name /dev holds is left out: that name opens /dev's entry. A name in
    // both folders is the user's.
    static std::vector<std::string> LivePorts();

    // Whether /dev has an entry of that name (device, folder or link, even a
    // dangling one). A bare port name means that entry, so no published port
    // can go by it.
    static bool IsDeviceName(const std::string& name);

    // A bare name: /dev/NAME when /dev has it, else the published port of that
    // name (its link path, the user's folder first), else /dev/NAME. A name
    // with a slash is a path already. A name LivePorts gives resolves to its link.
    static std::string Resolve(const std::string& name);
};
