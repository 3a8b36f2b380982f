/*
 * Turns a port name into a device path, screens the path, opens it and configures the terminal
 * through termios. Nothing is remembered between calls: a path and then a file descriptor pass
 * from one step to the next, and the caller owns the descriptor. Raw mode has to be set before the
 * line settings, because cfmakeraw puts the line back to 8 data bits without parity.
 */
#include "platform/serial_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

constexpr size_t kMaxDeviceName = 63;

// Termios speeds are codes on Linux, so a rate must match an entry exactly; 14400 is not listed,
// gives false and leaves *speed untouched.
bool baudConstant(int rate, speed_t* speed) {
    static const struct {
        int rate;
        speed_t speed;
    } kRates[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
                  {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
                  {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
                  {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
                  {576000, B576000}, {921600, B921600}, {1000000, B1000000}};
    for (const auto& entry : kRates) {
        if (entry.rate == rate) {
            *speed = entry.speed;
            return true;
        }
    }
    return false;
}

// Serial ports share major 4 with the virtual consoles but start at minor 64, so the limit keeps
// /dev/ttyS0 usable.
bool isConsoleDevice(dev_t device) {
    const unsigned major = ::major(device), minor = ::minor(device);
    if (major == 5 && (minor == 0 || minor == 1)) return true;  // /dev/tty, /dev/console
    if (major == 4 && minor < 64) return true;                  // /dev/tty0 ... /dev/tty63
    return false;
}

}  // namespace

std::string serialDevicePath(const std::string& portName) {
    if (portName.size() > 3 && portName.compare(0, 3, "COM") == 0) {
        const char* digits = portName.c_str() + 3;
        char* end = nullptr;
        const long n = std::strtol(digits, &end, 10);
        // strtol would accept leading blanks or a sign, hence the test of the first character; the
        // end test refuses "COM1x", and an overflowing number is cut to LONG_MAX and fails the
        // range. "COM1" becomes /dev/ttyS0 and "COM256" /dev/ttyS255.
        if (*digits >= '0' && *digits <= '9' && *end == '\0' && n >= 1 && n <= 256)
            return "/dev/ttyS" + std::to_string(n - 1);
        return "";
    }
    if (portName.compare(0, 5, "/dev/") == 0 && portName.size() <= kMaxDeviceName) return portName;
    return "";
}

bool isOpenableSerialTerminal(const std::string& path) {
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0 || !S_ISCHR(target.st_mode)) return false;
    if (isConsoleDevice(target.st_rdev)) return false;
    const int controlling = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (controlling >= 0) {
        struct stat own {};
        const bool same = ::fstat(controlling, &own) == 0 && own.st_rdev == target.st_rdev;
        ::close(controlling);
        if (same) return false;
    }
    return true;
}

int openSerialLine(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (!::isatty(fd)) {
        ::close(fd);
        return -1;
    }
    // O_NONBLOCK served only the open; the other flags are read back and kept. A refusal here
    // closes the descriptor, so -1 leaves nothing open.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool setRawImmediateReads(int fd) {
    termios t {};
    if (::tcgetattr(fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    t.c_cflag |= CREAD | CLOCAL;
    // Must follow cfmakeraw, which sets VMIN to 1. With both at zero a read returns 0 when no byte
    // is waiting, even on a blocking descriptor.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) return false;
    ::tcflush(fd, TCIOFLUSH);  // nothing from before the port was opened
    return true;
}

bool applyLineSettings(int fd, const LineSettings& settings) {
    speed_t speed;
    if (!baudConstant(settings.baudRate, &speed)) return false;
    termios t {};
    if (::tcgetattr(fd, &t) != 0) return false;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return false;
    // Cleared first so that old bits cannot mix with new ones: CS6 OR-ed onto an earlier CS7 would
    // give CS8. The value checks below come before tcsetattr, so a refused value leaves the line
    // as it was.
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    switch (settings.byteSize) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        case 8: t.c_cflag |= CS8; break;
        default: return false;
    }
    switch (settings.parity) {
        case 0: break;
        case 1: t.c_cflag |= PARENB | PARODD; break;
        case 2: t.c_cflag |= PARENB; break;
        case 3: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case 4: t.c_cflag |= PARENB | CMSPAR; break;
        default: return false;
    }
    if (settings.stopBits < 0 || settings.stopBits > 2) return false;
    if (settings.stopBits != 0) t.c_cflag |= CSTOPB;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) return false;
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(fd, TIOCMBIS, &lines);  // refused on ptys: not an error
    return true;
}

}  // namespace platform
