#pragma once
// The exit statuses of hdmi-matrix, one per kind of failure, so a script can
// tell them apart.

enum class ExitStatus {
    Ok = 0,
    Failed = 1,           // the port list could not be read, or a write did not go out
    Usage = 2,            // bad arguments; nothing was sent
    PortUnavailable = 3,  // no port to choose, or the port cannot be opened
    DeviceSilent = 4,     // no complete reply within the time-out
    Refused = 5,          // the device refused the command (ERROR, STANDBY) or does not show it done
    PortGone = 6,         // the port went away while in use (an adapter pulled)
};
