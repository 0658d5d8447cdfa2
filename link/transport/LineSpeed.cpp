#include "LineSpeed.h"

// The kernel's own termios header; it clashes with <termios.h>, so this file
// includes nothing that pulls that one in.
#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace {

bool Control(int fd, unsigned long request, termios2* settings)
{
    int result;
    do
        result = ::ioctl(fd, request, settings);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

}  // namespace

unsigned LineSpeed::Read(int fd)
{
    termios2 settings{};
    if (!Control(fd, TCGETS2, &settings))
        return 0;
    return settings.c_ispeed != 0 ? settings.c_ispeed : settings.c_ospeed;
}

bool LineSpeed::Set(int fd, unsigned baud)
{
    termios2 settings{};
    if (!Control(fd, TCGETS2, &settings))
        return false;
    // No separate input speed (CIBAUD 0): input follows output, also when the
    // panel later sets its speed through the C library, which leaves CIBAUD alone.
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER;
    settings.c_ispeed = baud;
    settings.c_ospeed = baud;
    return Control(fd, TCSETS2, &settings);
}
