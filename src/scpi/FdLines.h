#pragma once

// Line-framed I/O over a file descriptor with poll timeouts: what the socket, the serial port
// and the USBTMC file have in common. Internal to the SCPI transports.

#include <string>

#include "scpi/Transport.h"

namespace bms::scpi {

class FdLines {
public:
    FdLines(int fd, std::string name);
    ~FdLines();
    FdLines(const FdLines&) = delete;
    FdLines& operator=(const FdLines&) = delete;

    Status Send(const std::string& line, int timeoutMs);
    Result<std::string> Receive(int timeoutMs);
    const std::string& Name() const { return name_; }

private:
    int fd_;
    std::string name_;
    std::string pending_;  // bytes after the last line end
};

// An answer is never longer than this: a runaway device is cut off, not buffered forever.
inline constexpr std::size_t kMaxAnswer = 4096;

// The fd's FdLines-based transport: each kind opens its fd and hands it over.
std::unique_ptr<Transport> MakeFdTransport(int fd, std::string name);

}  // namespace bms::scpi
