// A load's RS-232 or USB-CDC port: raw 8N1 without flow control, as the makers ship them.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "scpi/FdLines.h"

namespace bms::scpi {

namespace {

// A rate outside this table returns false and leaves out untouched. termios takes its own Bxxx
// constants, which need not equal the rate as a number, so each one is mapped by hand.
bool BaudConstant(int baud, speed_t& out) {
    switch (baud) {
        case 4800:
            out = B4800;
            return true;
        case 9600:
            out = B9600;
            return true;
        case 19200:
            out = B19200;
            return true;
        case 38400:
            out = B38400;
            return true;
        case 57600:
            out = B57600;
            return true;
        case 115200:
            out = B115200;
            return true;
        default:
            return false;
    }
}

}  // namespace

Result<std::unique_ptr<Transport>> OpenSerial(const std::string& path, int baud) {
    const std::string name = "serial:" + path;
    speed_t speed{};
    if (!BaudConstant(baud, speed)) {
        return Result<std::unique_ptr<Transport>>::Fail(name + ": unsupported baud rate " +
                                                        std::to_string(baud));
    }
    // O_NONBLOCK keeps open from waiting for a carrier signal, and O_NOCTTY keeps the port from
    // becoming the process's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return Result<std::unique_ptr<Transport>>::Fail(name + ": " + std::strerror(errno));
    }
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        // Copied before close, which may overwrite errno.
        const std::string why = std::strerror(errno);
        ::close(fd);
        return Result<std::unique_ptr<Transport>>::Fail(name + ": not a serial port (" + why + ")");
    }
    ::cfmakeraw(&t);
    // CLOCAL ignores the modem control lines, so a load that never raises carrier detect can still
    // talk.
    t.c_cflag |= CLOCAL | CREAD;
    // cfmakeraw has already set eight data bits without parity; clearing these two leaves one stop
    // bit and no RTS/CTS handshake.
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB);
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    ::tcsetattr(fd, TCSANOW, &t);
    ::tcflush(fd, TCIOFLUSH);
    return MakeFdTransport(fd, name);
}

}  // namespace bms::scpi
