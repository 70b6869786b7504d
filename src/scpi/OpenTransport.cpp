/*
 * Reads the scheme at the start of a load address, splits off the port or baud rate, and hands the
 * rest to the opener for that kind of link. Malformed parts fail here, with the address in the
 * message, before an opener is called.
 */
#include <charconv>

#include "scpi/Transport.h"

namespace bms::scpi {

namespace {

constexpr int kDefaultTcpPort = 5025;
constexpr int kDefaultBaud = 9600;

bool ParseInt(const std::string& text, int& out) {
    const char* end = text.data() + text.size();
    // from_chars takes no leading space or '+' and reports overflow through ec; at == end refuses
    // trailing text, as in "5025x".
    const auto [at, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc{} && at == end && !text.empty();
}

}  // namespace

Result<std::unique_ptr<Transport>> OpenTransport(const std::string& url, int timeoutMs) {
    using R = Result<std::unique_ptr<Transport>>;
    if (url.rfind("tcp://", 0) == 0) {
        std::string host = url.substr(6);
        int port = kDefaultTcpPort;
        // [v6]:port, host:port or host.
        const auto close = host.rfind(']');
        const auto colon = host.rfind(':');
        // A colon inside brackets belongs to the address: "[::1]" keeps port 5025, while
        // "[::1]:80" gives 80. Without brackets, the text after an IPv6 address's last colon is
        // read as the port.
        if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
            if (!ParseInt(host.substr(colon + 1), port) || port <= 0 || port > 65535) {
                return R::Fail(url + ": the port is not a number from 1 to 65535");
            }
            host.resize(colon);
        }
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        }
        if (host.empty()) {
            return R::Fail(url + ": no host");
        }
        return OpenTcp(host, port, timeoutMs);
    }
    if (url.rfind("serial:", 0) == 0) {
        std::string path = url.substr(7);
        int baud = kDefaultBaud;
        const auto comma = path.rfind(',');
        // The last comma counts, so a path that itself holds a comma needs a rate after it.
        if (comma != std::string::npos) {
            if (!ParseInt(path.substr(comma + 1), baud)) {
                return R::Fail(url + ": the baud rate is not a number");
            }
            path.resize(comma);
        }
        if (path.empty()) {
            return R::Fail(url + ": no port");
        }
        return OpenSerial(path, baud);
    }
    // A bare "usbtmc:" has no path and falls through to the error below.
    if (url.rfind("usbtmc:", 0) == 0 && url.size() > 7) {
        return OpenUsbtmc(url.substr(7));
    }
    return R::Fail(url +
                   ": not a load address (tcp://HOST[:PORT], serial:PATH[,BAUD] or "
                   "usbtmc:/dev/usbtmcN)");
}

}  // namespace bms::scpi
