#pragma once
// Any baud rate on a terminal, 260800 included, through the kernel's termios2
// interface (the C library's termios only knows the fixed B-constants).

class LineSpeed {
public:
    // The receive speed of the terminal behind fd (the transmit speed when no
    // separate receive speed is set); 0 when it cannot be read.
    static unsigned Read(int fd);
    // Sets the speed both ways; false when the terminal refuses.
    static bool Set(int fd, unsigned baud);
};
