// A raw socket (the LXI "SCPI raw" port, 5025 on most loads, 5555 on some).

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "scpi/FdLines.h"

namespace bms::scpi {

// Tries the resolved addresses in order and keeps the first socket that connects. timeoutMs bounds
// the wait for each address, not the whole call: two silent addresses at 1000 ms cost about 2000
// ms, besides the name lookup.
Result<std::unique_ptr<Transport>> OpenTcp(const std::string& host, int port, int timeoutMs) {
    const std::string name = "tcp://" + host + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
        return Result<std::unique_ptr<Transport>>::Fail(name + ": unknown host");
    }
    std::string why = "cannot connect";
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        // Connect without blocking, so that a load that is off costs the timeout, not minutes.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        // EINPROGRESS is the usual answer of a non-blocking connect. An immediate success skips
        // the wait, and another error keeps its errno for the message.
        if (rc < 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            // A refused connection makes the socket ready too, so a result of 1 only says that the
            // attempt has ended; SO_ERROR then tells how.
            rc = ::poll(&p, 1, timeoutMs) == 1 ? 0 : -1;
            int error = rc == 0 ? 0 : ETIMEDOUT;
            socklen_t length = sizeof error;
            if (rc == 0) {
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            }
            if (error != 0) {
                // Put back into errno, where the common failure path below reads it.
                errno = error;
                rc = -1;
            }
        }
        if (rc == 0) {
            ::freeaddrinfo(found);
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return MakeFdTransport(fd, name);
        }
        // Taken before close can change errno. Each failed connect replaces the text, so the
        // caller hears about the last one.
        why = std::strerror(errno);
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return Result<std::unique_ptr<Transport>>::Fail(name + ": " + why);
}

}  // namespace bms::scpi
