/*
 * Turns the byte stream of a file descriptor into newline-ended lines, with one deadline for each
 * call. Receive keeps the bytes it has not handed out in pending_, so lines that arrive together
 * come out one per call, in order. Both directions wait in WaitFor before touching the fd, and a
 * small adapter offers the same calls through the Transport interface.
 */
#include "scpi/FdLines.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace bms::scpi {

namespace {

using Clock = std::chrono::steady_clock;

// A passed deadline gives 0, not a negative number, which poll would take as waiting without
// limit.
int LeftMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for events on fd until the deadline: 1 ready, 0 timed out, -1 failed.
int WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, LeftMs(deadline));
        // A signal cuts the wait short; the next turn asks LeftMs again, so repeats do not extend
        // the deadline.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // POLLHUP does not count as a failure here: bytes may still be readable after a hangup,
        // and Receive finds the end by a read of 0.
        if (n > 0 && (p.revents & (POLLERR | POLLNVAL)) != 0) {
            return -1;
        }
        return n;
    }
}

class FdTransport final : public Transport {
public:
    FdTransport(int fd, std::string name) : lines_(fd, std::move(name)) {}
    Status Send(const std::string& line, int timeoutMs) override {
        return lines_.Send(line, timeoutMs);
    }
    Result<std::string> Receive(int timeoutMs) override { return lines_.Receive(timeoutMs); }
    std::string Name() const override { return lines_.Name(); }

private:
    FdLines lines_;
};

}  // namespace

FdLines::FdLines(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

FdLines::~FdLines() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Status FdLines::Send(const std::string& line, int timeoutMs) {
    const std::string bytes = line + "\n";
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t sent = 0;
    // A write may take only part of the bytes, so sent marks where the next one starts. The
    // deadline covers the whole line, not each write.
    while (sent < bytes.size()) {
        const int ready = WaitFor(fd_, POLLOUT, deadline);
        if (ready <= 0) {
            return Status::Fail(name_ + ": " +
                                (ready == 0 ? "no room to send" : "the link failed"));
        }
        const ssize_t n = ::write(fd_, bytes.data() + sent, bytes.size() - sent);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return Status::Fail(name_ + ": " + std::strerror(errno));
        }
        sent += static_cast<std::size_t>(n);
    }
    return Status::Ok();
}

Result<std::string> FdLines::Receive(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Buffered bytes come first: with "1\n2\n" pending, this call returns "1" and the next one
        // "2" without a read.
        const auto end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return line;
        }
        // Reached only when no line end is buffered. Eight full 512-byte reads make 4096, which
        // still passes; a ninth makes 4608 and fails.
        if (pending_.size() > kMaxAnswer) {
            pending_.clear();
            return Result<std::string>::Fail(name_ + ": an answer too long");
        }
        const int ready = WaitFor(fd_, POLLIN, deadline);
        if (ready == 0) {
            return Result<std::string>::Fail(name_ + ": no answer");
        }
        if (ready < 0) {
            return Result<std::string>::Fail(name_ + ": the link failed");
        }
        char buffer[512];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return Result<std::string>::Fail(name_ + ": " + std::strerror(errno));
        }
        if (n == 0) {
            return Result<std::string>::Fail(name_ + ": the link closed");
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::unique_ptr<Transport> MakeFdTransport(int fd, std::string name) {
    return std::make_unique<FdTransport>(fd, std::move(name));
}

}  // namespace bms::scpi
