// Serial lines over termios: the device names the engine accepts, opening
// without waiting for carrier, and the line settings.
#pragma once

#include <string>

namespace platform {

struct LineSettings {
    int baudRate = 9600;
    int byteSize = 8;
    int parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int stopBits = 0;  // 0 one, 1 one and a half (two on Linux), 2 two
};

// "COMn" (n >= 1) names /dev/ttyS(n-1); a name beginning with "/dev/" of at
// most 63 characters names itself; anything else gives "".
std::string serialDevicePath(const std::string& portName);

// True for a terminal device that is neither the caller's controlling
// terminal nor a console (/dev/tty, /dev/console, the virtual consoles).
bool isOpenableSerialTerminal(const std::string& path);

// Opens for reading and writing without becoming the controlling terminal and
// without waiting for carrier, then switches blocking back on and asks for
// exclusive use. -1 on failure.
int openSerialLine(const std::string& path);

// Raw transfer with reads that return at once (the reader polls). False when
// the terminal refuses.
bool setRawImmediateReads(int fd);

// Baud rate, data bits, parity and stop bits; false for values the line does
// not know or a refusal. DTR and RTS are raised afterwards; lines that have no
// modem control (ptys) refuse that silently.
bool applyLineSettings(int fd, const LineSettings& settings);

}  // namespace platform
