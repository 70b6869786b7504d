#pragma once

// One wire to an instrument that speaks SCPI: lines out, lines in, each bounded by a timeout.
// A driver never knows which wire it speaks over; each kind lives in a file of its own.

#include <memory>
#include <string>

#include "history/Result.h"

namespace bms::scpi {

using history::Result;
using history::Status;

class Transport {
public:
    virtual ~Transport() = default;
    // Sends one command; the line end is added here.
    virtual Status Send(const std::string& line, int timeoutMs) = 0;
    // The next answer without its line end; fails after timeoutMs without one.
    virtual Result<std::string> Receive(int timeoutMs) = 0;
    // What the user named, for messages ("tcp://192.168.1.20:5025").
    virtual std::string Name() const = 0;
};

// tcp://HOST[:PORT] (5025 when none), serial:PATH[,BAUD] (9600 when none), usbtmc:PATH.
Result<std::unique_ptr<Transport>> OpenTransport(const std::string& url, int timeoutMs);

// The kinds, for OpenTransport and for tests.
Result<std::unique_ptr<Transport>> OpenTcp(const std::string& host, int port, int timeoutMs);
Result<std::unique_ptr<Transport>> OpenSerial(const std::string& path, int baud);
Result<std::unique_ptr<Transport>> OpenUsbtmc(const std::string& path);

}  // namespace bms::scpi
