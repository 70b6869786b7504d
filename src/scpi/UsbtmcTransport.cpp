// The kernel's USBTMC driver: a character file, one message per write and per read. Its reads
// end at the device's end of message, which the load ends with a line end like the others.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "scpi/FdLines.h"

namespace bms::scpi {

Result<std::unique_ptr<Transport>> OpenUsbtmc(const std::string& path) {
    const std::string name = "usbtmc:" + path;
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return Result<std::unique_ptr<Transport>>::Fail(name + ": " + std::strerror(errno));
    }
    return MakeFdTransport(fd, name);
}

}  // namespace bms::scpi
