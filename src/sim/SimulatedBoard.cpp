#include "sim/SimulatedBoard.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>

#include "link/Frame.h"
#include "link/FrameAssembler.h"

namespace bms::sim {

namespace {

void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

std::vector<std::uint8_t> Bytes(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

std::string ErrnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

std::vector<std::uint8_t> AnswerFor(const PackProfile& pack, std::uint8_t code,
                                    const std::vector<std::uint8_t>& requestData) {
    const std::uint8_t data0 = requestData.empty() ? 0 : requestData[0];
    const std::uint8_t data1 = requestData.size() < 2 ? 0 : requestData[1];
    std::vector<std::uint8_t> d;
    switch (code) {
        case cmd::kTemperature:
            PutU16(d, pack.temperatureDeciKelvin);
            break;
        case cmd::kVoltage:
            PutU16(d, pack.packVoltageMv);
            break;
        case cmd::kCurrent:
            PutU16(d, static_cast<std::uint16_t>(pack.currentMa));
            break;
        case cmd::kStateOfHealth:
            d.push_back(pack.stateOfHealth);
            break;
        case cmd::kStateOfCharge:
            d.push_back(pack.stateOfCharge);
            break;
        case cmd::kRemainingCapacity:
            PutU16(d, pack.remainingCapacityMah);
            break;
        case cmd::kFullChargeCapacity:
            PutU16(d, pack.fullChargeCapacityMah);
            break;
        case cmd::kCycleCount:
            PutU16(d, pack.cycleCount);
            break;
        case cmd::kDeviceName:
            d = Bytes(pack.deviceName);
            break;
        case cmd::kBatteryCode:
            d = Bytes(pack.batteryCode);
            break;
        case cmd::kProtectionStatus:
            d = {pack.cellCount, pack.protectionFlags};
            break;
        case cmd::kCellVoltages1To7:
            for (std::size_t i = 0; i < 7; ++i) {
                PutU16(d, pack.cellMv[i]);
            }
            break;
        case cmd::kCellVoltages8To10:
            for (std::size_t i = 7; i < 10; ++i) {
                PutU16(d, pack.cellMv[i]);
            }
            break;
        case cmd::kChargeInterval: {
            // A board has six records; it does not answer for an index it does not keep.
            if (data0 >= pack.chargeIntervals.size()) {
                return {};
            }
            const ChargeIntervalRecord& r = pack.chargeIntervals[data0];
            PutU16(d, r.hours);
            d.push_back(r.startMinute);
            d.push_back(r.startHour);
            PutU16(d, r.startDate);
            d.push_back(r.endMinute);
            d.push_back(r.endHour);
            PutU16(d, r.endDate);
            break;
        }
        case cmd::kUseDate: {
            // data0 picks the list (1 first uses, 3 last uses), data1 the entry.
            const std::array<std::uint16_t, 5>* list = nullptr;
            if (data0 == 1) {
                list = &pack.firstUses;
            } else if (data0 == 3) {
                list = &pack.lastUses;
            }
            if (list == nullptr || data1 >= list->size()) {
                return {};
            }
            PutU16(d, (*list)[data1]);
            d.insert(d.end(), 6, 0x00);
            d.push_back(data0);
            break;
        }
        case cmd::kBoardDate:
            d.assign(pack.boardDate.begin(), pack.boardDate.end());
            break;
        case cmd::kStatusFlags:
            d.assign(10, 0x00);
            d[9] = pack.statusFlags;
            break;
        case cmd::kSerialNumber:
            d = Bytes(pack.serialNumber);
            break;
        default:
            return {};
    }
    return BuildFrame(code, d);
}

struct SimulatedBoard::Impl {
    explicit Impl(PackProfile p, FaultOptions f)
        : pack(std::move(p)),
          faults(std::move(f)),
          rng(faults.seed),
          driftRng(faults.seed + 1u),
          driftBase(pack),
          assembler([this](std::span<const std::uint8_t> frame) {
              frames.emplace_back(frame.begin(), frame.end());
          }) {}

    // Guarded by packMutex.
    std::mutex packMutex;
    PackProfile pack;
    std::atomic<bool> drift{false};

    // Used by the board's thread only.
    // Read by the board's thread at each answer; SetFaults may change them from another.
    mutable std::mutex faultsMutex;
    FaultOptions faults;
    std::mt19937 rng;
    std::mt19937 driftRng;
    PackProfile driftBase;
    bool charging = false;
    FrameAssembler assembler;
    std::vector<std::vector<std::uint8_t>> frames;

    // Start, Stop, Unplug and Replug one at a time.
    std::mutex controlMutex;
    bool started = false;
    std::string linkPath;

    // The terminal; writes from the board's thread and from Inject take the lock.
    mutable std::mutex fdMutex;
    int master = -1;
    int slaveKeep = -1;
    std::string slavePath;

    std::thread thread;
    std::atomic<bool> stopRequested{false};
    int wakeRead = -1;
    int wakeWrite = -1;

    mutable std::mutex requestsMutex;
    // The newest requests only, so that a board left running for days (demo mode) does not
    // grow without bound.
    std::deque<ReceivedRequest> requests;

    bool OpenTerminal(std::string& error);
    void CloseTerminal();
    bool PlaceLink(std::string& error);
    void RemoveLink();
    bool StartThread(std::string& error);
    void StopThread();
    void Run(int fd);
    bool Pause(int ms);
    bool WriteAll(const std::uint8_t* bytes, std::size_t count);
    void Answer(std::uint8_t code, const std::vector<std::uint8_t>& data);
    void DriftStep();
};

bool SimulatedBoard::Impl::OpenTerminal(std::string& error) {
    int m = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0) {
        error = ErrnoText("posix_openpt");
        return false;
    }
    char name[PATH_MAX] = {};
    if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0) {
        error = ErrnoText("pseudo-terminal set-up");
        ::close(m);
        return false;
    }
    // Holding a slave descriptor of our own keeps the master from reading EIO while no
    // client has the line open, and keeps the line settings between clients.
    int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        error = ErrnoText("open pseudo-terminal slave");
        ::close(m);
        return false;
    }
    termios t{};
    if (::tcgetattr(s, &t) == 0) {
        ::cfmakeraw(&t);
        ::cfsetispeed(&t, B9600);
        ::cfsetospeed(&t, B9600);
        t.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(s, TCSANOW, &t);
    }
    ::fcntl(m, F_SETFD, FD_CLOEXEC);
    ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
    std::lock_guard lock(fdMutex);
    master = m;
    slaveKeep = s;
    slavePath = name;
    return true;
}

void SimulatedBoard::Impl::CloseTerminal() {
    std::lock_guard lock(fdMutex);
    // The master first: a client's slave descriptor then sees the hang-up.
    CloseFd(master);
    CloseFd(slaveKeep);
}

bool SimulatedBoard::Impl::PlaceLink(std::string& error) {
    if (linkPath.empty()) {
        return true;
    }
    std::string target;
    {
        std::lock_guard lock(fdMutex);
        target = slavePath;
    }
    // A new link beside the old one, then renamed over it, so the path never dangles.
    const std::string temp = linkPath + ".new";
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0) {
        error = ErrnoText(("symlink " + temp).c_str());
        return false;
    }
    if (::rename(temp.c_str(), linkPath.c_str()) != 0) {
        error = ErrnoText(("rename to " + linkPath).c_str());
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

void SimulatedBoard::Impl::RemoveLink() {
    if (linkPath.empty()) {
        return;
    }
    std::string target;
    {
        std::lock_guard lock(fdMutex);
        target = slavePath;
    }
    // Only our own link: the path may have been taken over meanwhile.
    char buf[PATH_MAX] = {};
    const ssize_t n = ::readlink(linkPath.c_str(), buf, sizeof buf - 1);
    if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == target) {
        ::unlink(linkPath.c_str());
    }
}

bool SimulatedBoard::Impl::StartThread(std::string& error) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = ErrnoText("pipe");
        return false;
    }
    wakeRead = pipeFds[0];
    wakeWrite = pipeFds[1];
    stopRequested = false;
    assembler.Reset();
    frames.clear();
    int fd = -1;
    {
        std::lock_guard lock(fdMutex);
        fd = master;
    }
    thread = std::thread([this, fd] { Run(fd); });
    return true;
}

void SimulatedBoard::Impl::StopThread() {
    if (!thread.joinable()) {
        return;
    }
    stopRequested = true;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite, &byte, 1);
    thread.join();
    CloseFd(wakeRead);
    CloseFd(wakeWrite);
}

// Sleeps up to ms, false when Stop asked for the thread to end.
bool SimulatedBoard::Impl::Pause(int ms) {
    if (stopRequested) {
        return false;
    }
    if (ms <= 0) {
        return true;
    }
    pollfd p{wakeRead, POLLIN, 0};
    ::poll(&p, 1, ms);
    return !stopRequested;
}

bool SimulatedBoard::Impl::WriteAll(const std::uint8_t* bytes, std::size_t count) {
    std::lock_guard lock(fdMutex);
    if (master < 0) {
        return false;
    }
    // A client that stopped reading fills the terminal's queue; give up after a while
    // rather than hold the board.
    int stalledMs = 0;
    while (count > 0) {
        const ssize_t n = ::write(master, bytes, count);
        if (n > 0) {
            bytes += n;
            count -= static_cast<std::size_t>(n);
            stalledMs = 0;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            return false;
        }
        if (stalledMs >= 2000 || stopRequested) {
            return false;
        }
        pollfd p{master, POLLOUT, 0};
        ::poll(&p, 1, 50);
        stalledMs += 50;
    }
    return true;
}

void SimulatedBoard::Impl::DriftStep() {
    std::lock_guard lock(packMutex);
    const auto [lo, hi] = std::minmax_element(pack.cellMv.begin(), pack.cellMv.end());
    if (*lo <= 2550) {
        charging = true;
    } else if (*hi >= 4200) {
        charging = false;
    }
    std::uniform_int_distribution<int> step(1, 4);
    unsigned sum = 0;
    for (auto& mv : pack.cellMv) {
        const int next = mv + (charging ? step(driftRng) : -step(driftRng));
        mv = static_cast<std::uint16_t>(std::clamp(next, 2500, 4300));
        sum += mv;
    }
    pack.packVoltageMv = static_cast<std::uint16_t>(std::min(sum, 0xFFFFu));
    std::uniform_int_distribution<int> current(charging ? 800 : -1500, charging ? 1200 : -1000);
    pack.currentMa = static_cast<std::int16_t>(current(driftRng));
    std::uniform_int_distribution<int> warm(-2, 2);
    const int base = driftBase.temperatureDeciKelvin;
    pack.temperatureDeciKelvin = static_cast<std::uint16_t>(
        std::clamp(pack.temperatureDeciKelvin + warm(driftRng), base - 30, base + 30));
    const int used = step(driftRng);
    const int remaining = pack.remainingCapacityMah + (charging ? used : -used);
    pack.remainingCapacityMah = static_cast<std::uint16_t>(
        std::clamp(remaining, 0, static_cast<int>(pack.fullChargeCapacityMah)));
    if (pack.fullChargeCapacityMah > 0) {
        pack.stateOfCharge = static_cast<std::uint8_t>(pack.remainingCapacityMah * 100u /
                                                       pack.fullChargeCapacityMah);
    }
}

void SimulatedBoard::Impl::Answer(std::uint8_t code, const std::vector<std::uint8_t>& data) {
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    FaultOptions active;
    {
        std::lock_guard lock(faultsMutex);
        active = faults;
    }
    if (active.silent) {
        return;
    }
    if (!active.onlyCodes.empty() && active.onlyCodes.count(code) == 0) {
        return;
    }
    if (active.dropFraction > 0 && chance(rng) < active.dropFraction) {
        return;
    }
    if (drift && code == cmd::kCellVoltages1To7) {
        DriftStep();
    }
    std::vector<std::uint8_t> answer;
    {
        std::lock_guard lock(packMutex);
        answer = AnswerFor(pack, code, data);
    }
    if (answer.empty()) {
        return;
    }
    if (active.corruptFraction > 0 && chance(rng) < active.corruptFraction) {
        answer[4 + answer[3]] ^= 0x5A;
    }
    if (!Pause(active.delayMs)) {
        return;
    }
    if (active.noiseBytes > 0) {
        std::uniform_int_distribution<int> byte(0, 254);
        std::vector<std::uint8_t> noise(active.noiseBytes);
        for (auto& b : noise) {
            const int v = byte(rng);
            // Skipping 0x3A keeps noise from ever looking like the start of a frame.
            b = static_cast<std::uint8_t>(v >= kFrameStart ? v + 1 : v);
        }
        answer.insert(answer.begin(), noise.begin(), noise.end());
    }
    if (!active.splitAnswers) {
        WriteAll(answer.data(), answer.size());
        return;
    }
    std::size_t at = 0;
    while (at < answer.size()) {
        std::uniform_int_distribution<std::size_t> piece(1, answer.size() - at);
        const std::size_t n = piece(rng);
        if (!WriteAll(answer.data() + at, n)) {
            return;
        }
        at += n;
        if (at < answer.size()) {
            std::uniform_int_distribution<int> gap(1, 15);
            if (!Pause(gap(rng))) {
                return;
            }
        }
    }
}

void SimulatedBoard::Impl::Run(int fd) {
    std::uint8_t buf[4096];
    while (!stopRequested) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        const int ready = ::poll(p, 2, -1);
        if (ready < 0) {
            if (errno != EINTR && !Pause(50)) {
                return;
            }
            continue;
        }
        if (stopRequested || (p[1].revents & POLLIN) != 0) {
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
        assembler.Feed(buf, static_cast<std::size_t>(n));
        const auto arrived = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
        std::vector<std::vector<std::uint8_t>> got;
        got.swap(frames);
        for (const auto& frame : got) {
            const std::uint8_t code = frame[2];
            const std::size_t length = frame[3];
            std::vector<std::uint8_t> data(frame.begin() + 4,
                                           frame.begin() + static_cast<std::ptrdiff_t>(4 + length));
            {
                std::lock_guard lock(requestsMutex);
                if (requests.size() == kMaxRecordedRequests) {
                    requests.pop_front();
                }
                requests.push_back({code, data, static_cast<std::int64_t>(arrived)});
            }
            Answer(code, data);
            if (stopRequested) {
                return;
            }
        }
    }
}

void SimulatedBoard::SetFaults(FaultOptions faults) {
    std::lock_guard lock(impl_->faultsMutex);
    impl_->faults = std::move(faults);
}

SimulatedBoard::SimulatedBoard(PackProfile pack, FaultOptions faults)
    : impl_(std::make_unique<Impl>(std::move(pack), std::move(faults))) {}

SimulatedBoard::~SimulatedBoard() {
    Stop();
}

bool SimulatedBoard::Start(std::string& error, const std::string& linkPath) {
    std::lock_guard lock(impl_->controlMutex);
    if (impl_->started) {
        error = "the simulated board is already running";
        return false;
    }
    if (!impl_->OpenTerminal(error)) {
        return false;
    }
    impl_->linkPath = linkPath;
    if (!impl_->PlaceLink(error)) {
        impl_->CloseTerminal();
        return false;
    }
    if (!impl_->StartThread(error)) {
        impl_->RemoveLink();
        impl_->CloseTerminal();
        return false;
    }
    impl_->started = true;
    return true;
}

void SimulatedBoard::Stop() {
    std::lock_guard lock(impl_->controlMutex);
    if (!impl_->started) {
        return;
    }
    impl_->StopThread();
    impl_->CloseTerminal();
    impl_->RemoveLink();
    impl_->started = false;
}

std::string SimulatedBoard::PortPath() const {
    std::lock_guard lock(impl_->fdMutex);
    return impl_->linkPath.empty() ? impl_->slavePath : impl_->linkPath;
}

void SimulatedBoard::Unplug() {
    std::lock_guard lock(impl_->controlMutex);
    if (!impl_->started) {
        return;
    }
    impl_->StopThread();
    impl_->CloseTerminal();
    // Gone with the board, so that opening the path fails as for a missing adapter.
    impl_->RemoveLink();
}

bool SimulatedBoard::Replug(std::string& error) {
    std::lock_guard lock(impl_->controlMutex);
    if (!impl_->started) {
        error = "the simulated board was not started";
        return false;
    }
    impl_->StopThread();
    impl_->CloseTerminal();
    if (!impl_->OpenTerminal(error)) {
        return false;
    }
    if (!impl_->PlaceLink(error) || !impl_->StartThread(error)) {
        impl_->CloseTerminal();
        return false;
    }
    return true;
}

void SimulatedBoard::Inject(const std::vector<std::uint8_t>& bytes) {
    if (!bytes.empty()) {
        impl_->WriteAll(bytes.data(), bytes.size());
    }
}

std::vector<SimulatedBoard::ReceivedRequest> SimulatedBoard::ReceivedRequests() const {
    std::lock_guard lock(impl_->requestsMutex);
    return {impl_->requests.begin(), impl_->requests.end()};
}

void SimulatedBoard::SetLiveDrift(bool on) {
    impl_->drift = on;
}

}  // namespace bms::sim
