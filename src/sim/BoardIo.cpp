/*
 * Runs the simulated board's request loop on its own thread. Run polls the terminal's master and a
 * wake pipe and feeds what it reads to the assembler, whose callback queues frames in frames_;
 * each is then recorded and passed to Answer. Stop raises stopRequested_ and writes to the pipe,
 * which ends both the poll in Run and the waits in Pause. The faults and the request log are
 * shared with other threads, each under its own mutex.
 */
#include "sim/BoardIo.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "link/Frame.h"
#include "sim/BoardAnswers.h"

namespace bms::sim {

namespace {

void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

// faults_ is declared before rng_, so its seed is already in place when the generator is built.
// Neither SetFaults nor Start reseeds it later.
BoardIo::BoardIo(PseudoTerminal& terminal, PackSource& pack, FaultOptions faults)
    : terminal_(terminal),
      pack_(pack),
      faults_(std::move(faults)),
      rng_(faults_.seed),
      assembler_([this](std::span<const std::uint8_t> frame) {
          frames_.emplace_back(frame.begin(), frame.end());
      }) {}

BoardIo::~BoardIo() {
    Stop();
}

bool BoardIo::Start(std::string& error) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    // Reset before the thread exists: a raised stop flag or frames left from an earlier run would
    // otherwise carry over into this one.
    stopRequested_ = false;
    assembler_.Reset();
    frames_.clear();
    const int fd = terminal_.Master();
    thread_ = std::thread([this, fd] { Run(fd); });
    return true;
}

void BoardIo::Stop() {
    if (!thread_.joinable()) {
        return;
    }
    // The flag goes up before the byte is written, so a thread woken by the pipe already sees it.
    // The byte is never read back, so later waits return at once too. The pipe is closed only
    // after the join, because the thread polls it.
    stopRequested_ = true;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &byte, 1);
    thread_.join();
    CloseFd(wakeRead_);
    CloseFd(wakeWrite_);
}

void BoardIo::SetFaults(FaultOptions faults) {
    std::lock_guard lock(faultsMutex_);
    faults_ = std::move(faults);
}

void BoardIo::Inject(const std::vector<std::uint8_t>& bytes) {
    if (!bytes.empty()) {
        Write(bytes.data(), bytes.size());
    }
}

std::vector<SimulatedBoard::ReceivedRequest> BoardIo::ReceivedRequests() const {
    std::lock_guard lock(requestsMutex_);
    return {requests_.begin(), requests_.end()};
}

bool BoardIo::Pause(int ms) {
    if (stopRequested_) {
        return false;
    }
    if (ms <= 0) {
        return true;
    }
    // Polling the pipe instead of sleeping lets Stop cut the wait short.
    pollfd p{wakeRead_, POLLIN, 0};
    ::poll(&p, 1, ms);
    return !stopRequested_;
}

bool BoardIo::Write(const std::uint8_t* bytes, std::size_t count) {
    return terminal_.WriteAll(bytes, count, stopRequested_);
}

void BoardIo::Answer(std::uint8_t code, const std::vector<std::uint8_t>& data) {
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    FaultOptions active;
    {
        std::lock_guard lock(faultsMutex_);
        // A copy, so that one answer works with one set of faults and the lock is not held during
        // the delays below.
        active = faults_;
    }
    if (active.silent) {
        return;
    }
    if (!active.onlyCodes.empty() && active.onlyCodes.count(code) == 0) {
        return;
    }
    if (active.dropFraction > 0 && chance(rng_) < active.dropFraction) {
        return;
    }
    // Read after the fault checks above, so a request dropped there does not advance a drifting
    // pack.
    std::vector<std::uint8_t> answer = AnswerFor(pack_.Read(code), code, data);
    if (answer.empty()) {
        return;
    }
    if (active.corruptFraction > 0 && chance(rng_) < active.corruptFraction) {
        // answer[3] is the data length, so this hits the first byte after the data: index 6 for 2
        // data bytes. XOR with a nonzero value is certain to change it.
        answer[4 + answer[3]] ^= 0x5A;
    }
    if (!Pause(active.delayMs)) {
        return;
    }
    if (active.noiseBytes > 0) {
        // 255 draws for the 255 values allowed: 0x39 stays, 0x3A becomes 0x3B and 254 becomes 255.
        std::uniform_int_distribution<int> byte(0, 254);
        std::vector<std::uint8_t> noise(active.noiseBytes);
        for (auto& b : noise) {
            const int v = byte(rng_);
            // Skipping 0x3A keeps noise from ever looking like the start of a frame.
            b = static_cast<std::uint8_t>(v >= kFrameStart ? v + 1 : v);
        }
        answer.insert(answer.begin(), noise.begin(), noise.end());
    }
    if (!active.splitAnswers) {
        Write(answer.data(), answer.size());
        return;
    }
    std::size_t at = 0;
    while (at < answer.size()) {
        // At least one byte each time, so the loop ends; a piece may also take all that is left.
        std::uniform_int_distribution<std::size_t> piece(1, answer.size() - at);
        const std::size_t n = piece(rng_);
        if (!Write(answer.data() + at, n)) {
            return;
        }
        at += n;
        if (at < answer.size()) {
            std::uniform_int_distribution<int> gap(1, 15);
            if (!Pause(gap(rng_))) {
                return;
            }
        }
    }
}

void BoardIo::Run(int fd) {
    std::uint8_t buf[4096];
    while (!stopRequested_) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        const int ready = ::poll(p, 2, -1);
        if (ready < 0) {
            if (errno != EINTR && !Pause(50)) {
                return;
            }
            continue;
        }
        if (stopRequested_ || (p[1].revents & POLLIN) != 0) {
            return;
        }
        if ((p[0].revents & POLLIN) == 0) {
            // Hang-up or error without data: wait instead of spinning on the same event.
            if (p[0].revents != 0 && !Pause(50)) {
                return;
            }
            continue;
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            if (!Pause(50)) {
                return;
            }
            continue;
        }
        assembler_.Feed(buf, static_cast<std::size_t>(n));
        // One time stamp serves all frames of this read, taken before any answer's delay.
        const auto arrived = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
        std::vector<std::vector<std::uint8_t>> got;
        got.swap(frames_);
        for (const auto& frame : got) {
            const std::uint8_t code = frame[2];
            const std::size_t length = frame[3];
            std::vector<std::uint8_t> data(frame.begin() + 4,
                                           frame.begin() + static_cast<std::ptrdiff_t>(4 + length));
            {
                std::lock_guard lock(requestsMutex_);
                if (requests_.size() == SimulatedBoard::kMaxRecordedRequests) {
                    requests_.pop_front();
                }
                requests_.push_back({code, data, static_cast<std::int64_t>(arrived)});
            }
            Answer(code, data);
            if (stopRequested_) {
                return;
            }
        }
    }
}

}  // namespace bms::sim
