/*
 * Serves the simulated load to one TCP client at a time from a single background thread. Run
 * accepts a client and stays inside Serve until that client leaves, so a second one waits in the
 * listen queue. Serve cuts the byte stream into lines, passes each to the load under the mutex and
 * sends back the answer, if there is one. Both loops also poll a wake pipe, which is how Stop ends
 * a thread that would otherwise block without limit.
 */
#include "loadsim/LoadServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace bms::loadsim {

LoadServer::LoadServer(SimulatedLoad& load) : load_(load) {}

LoadServer::~LoadServer() {
    Stop();
}

history::Status LoadServer::Start(std::uint16_t port) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) {
        return history::Status::Fail(std::string("load: ") + std::strerror(errno));
    }
    // Lets a restarted server bind the same port while old connections are still in TIME_WAIT.
    const int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_, 1) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        // Saved before close, which may overwrite errno.
        const std::string why = std::strerror(errno);
        ::close(listen_);
        listen_ = -1;
        return history::Status::Fail("load: cannot listen on 127.0.0.1:" + std::to_string(port) +
                                     ": " + why);
    }
    // With port 0 the kernel picks the number, so it is read back, before the thread starts.
    socklen_t length = sizeof address;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
    return history::Status::Ok();
}

void LoadServer::Stop() {
    if (thread_.joinable()) {
        const char byte = 0;
        // The byte is never read, so the pipe stays readable: it ends the poll in Serve and then
        // the one in Run.
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
        thread_.join();
    }
    // Closed only after the join, so the thread cannot poll a closed descriptor. The -1 makes a
    // second Stop do nothing.
    for (int* fd : {&listen_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

void LoadServer::Run() {
    for (;;) {
        pollfd p[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (p[1].revents != 0) {
            return;
        }
        if ((p[0].revents & POLLIN) != 0) {
            const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                Serve(client);
                ::close(client);
            }
        }
    }
}

void LoadServer::Serve(int client) {
    std::string pending;
    for (;;) {
        pollfd p[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (p[1].revents != 0) {
            return;
        }
        char buffer[512];
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        // Zero means the client closed, negative an error; either way Run goes on to the next
        // client.
        if (n <= 0) {
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        // One read may hold several lines or part of one. After "INP ON\nCUR" the first line is
        // handled and "CUR" waits for its rest.
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::optional<std::string> answer;
            int slowMs = 0;
            {
                // The pack's callbacks run inside Handle with this lock held, so they must not
                // call WithLoad. The lock is released before the delay and the send.
                std::lock_guard lock(mutex_);
                answer = load_.Handle(line);
                slowMs = load_.faults().slowMs;
            }
            if (answer) {
                if (slowMs > 0) {
                    // Late, but still woken by Stop.
                    pollfd w{wake_[0], POLLIN, 0};
                    if (::poll(&w, 1, slowMs) > 0) {
                        return;
                    }
                }
                const std::string bytes = *answer + "\n";
                // MSG_NOSIGNAL turns a send to a departed client into an error return instead of a
                // SIGPIPE that would end the process.
                if (::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
                    return;
                }
            }
        }
    }
}

}  // namespace bms::loadsim
