// End-to-end figures of the monitor against the simulated board on a pseudo-terminal:
// read latency beside the protocol's floor, CPU time per read cycle, resident memory over
// many auto-read cycles, and the start-up cost of the window beside a Qt serial terminal.
//
// Usage: bench_monitor [--monitor PATH] [--compare PROGRAM] [--runs N] [--probe PATH]
//                      [--cycles N] [--memory-cycles N] [--startup-only 1]
// Without --monitor the start-up comparison is left out.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "data/BatteryData.h"
#include "data/BatteryDisplay.h"
#include "data/Clock.h"
#include "data/DecodeResponse.h"
#include "link/Frame.h"
#include "link/FrameAssembler.h"
#include "link/ReadCycle.h"
#include "port/PortSession.h"
#include "serial/CComPort.h"
#include "serial/PortOpener.h"
#include "sim/PackProfile.h"
#include "sim/SimulatedBoard.h"

// Measures the monitor's link and start-up and prints the figures. The main function either serves
// a simulated board for a parent process, or runs the link figures and then the start-up
// comparison. Pipeline drives a port session on the main thread's event loop; its handlers note
// the time of an answer and wake the EventWait that is waiting for it. Latency is taken with the
// board on a thread of this process, whose CPU time is subtracted, and memory with the board in a
// child process. Launch times other programs through a preloaded probe, which hands over the paint
// time in a file.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

#ifndef BMS_BENCH_PAINT_PROBE
// With no path set by the build the probe is empty, so the start-up part is left out and counted
// as a failure unless --probe names one.
#define BMS_BENCH_PAINT_PROBE ""
#endif

// Takes a copy, so the caller's order survives the sort. An even count gives the mean of the two
// middle values: {4, 1, 3, 2} sorts to 1, 2, 3, 4, mid is 2, and the result is (2 + 3) / 2 = 2.5.
// An empty list gives 0, which callers must tell apart from a real figure by other means.
double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

// kB of resident memory of a process, from its status file; -1 when it cannot be read.
long ResidentKb(const std::string& pid = "self") {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // The 6 skips the length of "VmRSS:"; strtol passes over the blanks that follow and
            // stops at the unit.
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

// The ids of the threads alive now. MeasureLatency takes this set before and after starting the
// board, and the difference is the board's threads.
std::set<std::string> ThreadIds() {
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ids.insert(entry.path().filename().string());
    }
    return ids;
}

// CPU time of one thread of this process, in ns.
double ThreadCpuNs(const std::string& tid) {
    // The first number in schedstat is the time spent on the CPU in ns. When the thread has ended
    // the file cannot be opened, the extraction fails and 0 is returned, so a thread must be read
    // while it still runs.
    std::ifstream schedstat("/proc/self/task/" + tid + "/schedstat");
    double ns = 0;
    schedstat >> ns;
    return ns;
}

// User plus system time of all threads of the process together, the simulated board's included
// when it runs in here. 1 s and 250000 us give 1250 ms.
double ProcessCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Runs this thread's event loop until done() or the deadline; done() is asked again whenever
// Check() is called from a handler, and every `poll` besides when one is given.
class EventWait {
public:
    bool Until(const std::function<bool()>& done, Clock::time_point deadline,
               std::chrono::milliseconds poll = std::chrono::milliseconds(0)) {
        // Asked before the loop starts, because Check() does nothing while no loop runs: a
        // condition met earlier would otherwise wake nobody and the wait would last until the
        // deadline.
        if (done()) {
            return true;
        }
        QEventLoop loop;
        // Both pointers refer to objects that live only during this call, so they are set just for
        // the time the loop runs and cleared straight after it. That lets handlers call Check() at
        // any other time without effect.
        done_ = &done;
        loop_ = &loop;
        QTimer timeout;
        timeout.setSingleShot(true);
        timeout.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        // Rounded up so that the timer does not cut the wait short of the deadline: 1.2 ms left
        // becomes 2 ms. A deadline already past would give a negative interval and is raised to 0,
        // which still lets the loop run once.
        timeout.start(
            std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()),
                     std::chrono::milliseconds(0)));
        QTimer poller;
        if (poll.count() > 0) {
            QObject::connect(&poller, &QTimer::timeout, &loop, [this] { Check(); });
            poller.start(poll);
        }
        loop.exec();
        loop_ = nullptr;
        done_ = nullptr;
        // Asked afresh, since the loop may have been ended by the timeout; a condition that came
        // true just then still counts as met.
        return done();
    }
    void Check() {
        if (loop_ != nullptr && (*done_)()) {
            loop_->quit();
        }
    }

private:
    QEventLoop* loop_ = nullptr;
    const std::function<bool()>* done_ = nullptr;
};

// The window's link as it runs it: a port session on this program's main thread, driven by
// its event loop, with the opener's thread beside it.
class Pipeline {
public:
    // Both handlers store their result first and call Check() last, because Check() evaluates the
    // waiting condition at once on those same members.
    explicit Pipeline(std::chrono::milliseconds spacing)
        : session_(opener_, clock_, record_, display_, Timings(spacing)) {
        bms::port::PortSession::Handlers handlers;
        handlers.opened = [this](const std::string& error) {
            opened_ = true;
            openError_ = error;
            wait_.Check();
        };
        handlers.answered = [this](std::uint8_t code) {
            ++decoded_;
            // Only the first matching answer since DecodeUntil() was called sets the time; repeats
            // do not move it. The code is compared as an int, so the idle value -1 equals no 8-bit
            // code.
            if (code == waitedCode_ && !answeredAt_) {
                answeredAt_ = Clock::now();
            }
            wait_.Check();
        };
        session_.SetHandlers(std::move(handlers));
    }

    // The handlers capture this, so a copied or moved session would go on calling back into the
    // old object.
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    bool Open(const std::string& path) {
        // Cleared before the session is asked to open, so that the wait ends on this opening's
        // report and not on an earlier one. A report with a non-empty error text also ends the
        // wait, and counts as a failure.
        opened_ = false;
        if (!session_.Open(path, {}) ||
            !wait_.Until([this] { return opened_; }, Clock::now() + std::chrono::seconds(10)) ||
            !openError_.empty()) {
            std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), openError_.c_str());
            return false;
        }
        return true;
    }

    // Like an auto-read tick: no reset; the session clears the raw texts and starts the cycle.
    Clock::time_point StartCycle() {
        // Read before the cycle starts, so the work done inside the session's own StartCycle() is
        // part of the latency.
        const Clock::time_point start = Clock::now();
        session_.StartCycle();
        return start;
    }

    // Runs the event loop until an answer with the code has been decoded (its time returned)
    // or the deadline passes.
    std::optional<Clock::time_point> DecodeUntil(std::uint8_t code, Clock::time_point deadline) {
        // Has to be armed before the event loop runs again after StartCycle(): an answer handled
        // while no code is awaited is counted in decoded_ but leaves no time behind.
        waitedCode_ = code;
        answeredAt_.reset();
        wait_.Until([this] { return answeredAt_.has_value(); }, deadline);
        waitedCode_ = -1;
        return answeredAt_;
    }

    // The session reports no end of sending: looked at every 2 ms, as a cycle's last pause
    // runs out.
    void WaitForSending(Clock::time_point deadline) {
        wait_.Until([this] { return !session_.Sending(); }, deadline, std::chrono::milliseconds(2));
    }
    // Lets the event loop run for a while (late answers are decoded meanwhile).
    void RunFor(std::chrono::milliseconds time) {
        // The condition is never true, so the loop runs the full time and handlers go on working,
        // which a plain sleep would prevent.
        wait_.Until([] { return false; }, Clock::now() + time);
    }

    // The link closed at once, so that the same path can be opened by something else.
    void Close() { session_.Close(); }
    bms::PortOpener& opener() { return opener_; }
    std::uint64_t Decoded() const { return decoded_; }
    const bms::CBatteryData& Record() const { return record_; }

private:
    static bms::port::SessionTimings Timings(std::chrono::milliseconds spacing) {
        bms::port::SessionTimings timings;
        timings.spacing = spacing;
        timings.closePause = std::chrono::milliseconds(0);
        return timings;
    }

    // The order of these members matters: the session is built from the opener, clock, record and
    // display, so they stand before it, and being destroyed in reverse order they also outlive it.
    bms::PortOpener opener_;
    bms::CBatteryData record_;
    bms::NullDisplay display_;
    bms::SystemClock clock_;
    bms::port::PortSession session_;
    EventWait wait_;
    bool opened_ = false;
    std::string openError_;
    // -1 while no answer is awaited.
    int waitedCode_ = -1;
    std::optional<Clock::time_point> answeredAt_;
    std::uint64_t decoded_ = 0;
};

// One request alone and its answer, through the serial kit, the assembler and decoding on
// this thread, from the write to the decoding of its answer: the board's own reply time.
std::vector<double> MeasureReplies(bms::PortOpener& opener, const std::string& path,
                                   std::uint8_t code, int index, int count) {
    std::vector<double> replies;
    bms::CBatteryData record;
    bms::NullDisplay display;
    bms::SystemClock clock;
    EventWait wait;
    std::optional<Clock::time_point> answeredAt;
    // Stands in for the session's handling: a frame counts only when it decodes and carries the
    // requested code, and only the first one after each reset of answeredAt is timed.
    bms::FrameAssembler assembler([&](std::span<const std::uint8_t> frame) {
        const auto decoded = bms::DecodeResponse(bms::DecodeTarget{record, display, clock}, frame);
        if (decoded && *decoded == code && !answeredAt) {
            answeredAt = Clock::now();
            wait.Check();
        }
    });
    bms::CComPort port(opener, std::chrono::milliseconds(0));
    bool opened = false;
    std::string error;
    port.Open(
        path,
        [&assembler](std::span<const std::uint8_t> bytes) {
            assembler.Feed(bytes.data(), bytes.size());
        },
        [] {},
        [&](const std::string& why) {
            opened = true;
            error = why;
            wait.Check();
        });
    // The opening is reported through the event loop, so the wait must run before the first write.
    // On a timeout or an error the list is returned empty, which makes MeasureLatency fail.
    if (!wait.Until([&] { return opened; }, Clock::now() + std::chrono::seconds(10)) ||
        !error.empty()) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), error.c_str());
        return replies;
    }
    const std::vector<std::uint8_t> request = bms::BuildRequest(code, index);
    for (int i = 0; i < count; ++i) {
        answeredAt.reset();
        const Clock::time_point start = Clock::now();
        port.Write(request);
        // A request with no answer within 2 s adds nothing, so the list may be shorter than count
        // and the median covers answered requests only.
        if (wait.Until([&] { return answeredAt.has_value(); }, start + std::chrono::seconds(2))) {
            replies.push_back(Millis(*answeredAt - start).count());
        }
        // Keeps the event loop running for 10 ms between requests, so that each one is sent on a
        // quiet line.
        wait.Until([] { return false; }, Clock::now() + std::chrono::milliseconds(10));
    }
    port.Close();
    return replies;
}

// Medians over the cycles or replies that succeeded, while the two CPU figures are spread over all
// the cycles started. The process figure includes the board's, so the monitor's share is the
// difference of the two.
struct LatencyFigures {
    double medianCycleMs = 0;
    double medianReplyMs = 0;
    double medianRequestSpreadMs = 0;
    double cpuPerCycleMs = 0;
    double boardCpuPerCycleMs = 0;
    int completeCycles = 0;
};

bool MeasureLatency(int cycles, LatencyFigures& out) {
    // Must be taken before the board starts, and the second set before the pipeline is built: the
    // threads new in between are then the board's, without the port opener's thread among them.
    const std::set<std::string> before = ThreadIds();
    bms::sim::SimulatedBoard board(bms::sim::ExtendedProfile());
    std::string error;
    if (!board.Start(error)) {
        std::fprintf(stderr, "simulated board: %s\n", error.c_str());
        return false;
    }
    std::vector<std::string> boardThreads;
    for (const std::string& tid : ThreadIds()) {
        if (before.count(tid) == 0) {
            boardThreads.push_back(tid);
        }
    }
    const auto boardCpuNs = [&boardThreads] {
        double ns = 0;
        for (const std::string& tid : boardThreads) {
            ns += ThreadCpuNs(tid);
        }
        return ns;
    };

    // Uses the session's default spacing between requests, so the latency is that of the normal
    // pace, not of the 2 ms used for the memory run.
    Pipeline pipeline(bms::port::SessionTimings{}.spacing);
    if (!pipeline.Open(board.PortPath())) {
        return false;
    }
    // A cycle counts as finished when the answer to its last request is decoded.
    const std::uint8_t last = bms::CycleRequests().back().code;
    std::vector<double> latencies;
    const double cpuBefore = ProcessCpuMs();
    const double boardBefore = boardCpuNs();
    for (int i = 0; i < cycles; ++i) {
        const Clock::time_point start = pipeline.StartCycle();
        const auto done = pipeline.DecodeUntil(last, start + std::chrono::seconds(5));
        // A cycle without its last answer within 5 s is left out of the median but still counts in
        // the CPU averages.
        if (done) {
            latencies.push_back(Millis(*done - start).count());
        }
        // The last answer can arrive while the session is still in the pause after its last
        // request; the next cycle is started only once sending has ended.
        pipeline.WaitForSending(Clock::now() + std::chrono::seconds(5));
        // Late answers of this cycle are decoded before the next one starts.
        pipeline.RunFor(std::chrono::milliseconds(20));
    }
    // Both CPU readings are taken before the single requests below, so their cost does not enter
    // the figures per cycle, and while the board's threads are still alive to be read.
    const double cpuAfter = ProcessCpuMs();
    const double boardAfter = boardCpuNs();

    // The board's own reply time for the last request.
    pipeline.Close();
    // The pipeline is closed first because the same port is opened again here, with the pipeline's
    // opener lent to the new port.
    const std::vector<double> replies = MeasureReplies(pipeline.opener(), board.PortPath(), last,
                                                       bms::CycleRequests().back().index, cycles);

    // How far apart the first and the last request of each cycle reached the board.
    const auto requests = board.ReceivedRequests();
    const std::size_t perCycle = bms::CycleRequests().size();
    std::vector<double> spreads;
    // Cuts the board's log into cycles by count alone, which holds as long as each cycle reached
    // the board whole. With 33 requests to a cycle, the first spread is entry 32 minus entry 0 and
    // the next group starts at 33. The limit on spreads keeps out the single requests of
    // MeasureReplies, which follow in the log.
    for (std::size_t at = 0;
         at + perCycle <= requests.size() && spreads.size() < static_cast<std::size_t>(cycles);
         at += perCycle) {
        spreads.push_back(static_cast<double>(requests[at + perCycle - 1].steadyNanos -
                                              requests[at].steadyNanos) /
                          1e6);
    }

    out.completeCycles = static_cast<int>(latencies.size());
    out.medianCycleMs = Median(latencies);
    out.medianReplyMs = Median(replies);
    out.medianRequestSpreadMs = Median(spreads);
    out.cpuPerCycleMs = (cpuAfter - cpuBefore) / cycles;
    out.boardCpuPerCycleMs = (boardAfter - boardBefore) / 1e6 / cycles;
    board.Stop();
    // One finished cycle and one reply are enough for success; the report prints how many cycles
    // were complete.
    return !latencies.empty() && !replies.empty();
}

// Resident sizes stay at -1 until read. Growth is judged from cycle 10 on, so that what the first
// cycles allocate once is not taken for growth per cycle.
struct MemoryFigures {
    long startKb = -1;
    long after10Kb = -1;
    long afterAllKb = -1;
    int cycles = 0;
    int complete = 0;
    double seconds = 0;
};

// A simulated board in a child process (this program with --serve-board), so that the
// memory measured is the monitor's alone: the board keeps a log of every request it got.
class BoardProcess {
public:
    BoardProcess() = default;
    ~BoardProcess() { Stop(); }
    BoardProcess(const BoardProcess&) = delete;
    BoardProcess& operator=(const BoardProcess&) = delete;

    bool Start(const std::string& self, const std::string& linkPath) {
        int toChild[2];
        int fromChild[2];
        // Close-on-exec keeps the parent's pipe ends out of the child; the copies made on 0 and 1
        // below lose the flag and stay open. If the child inherited the writing end of its own
        // input, closing it in the parent would never end the child's read.
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        std::string program = self;
        std::string option = "--serve-board";
        std::string path = linkPath;
        char* argv[] = {program.data(), option.data(), path.data(), nullptr};
        const int rc = posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up the child's ends. With the writing end still open here, a child that
        // died early would not show as end of file, and the poll would run its full 5 s.
        close(toChild[0]);
        close(fromChild[1]);
        // Stored before the result is checked, so that Stop() closes it after a failed start too.
        toChild_ = toChild[1];
        if (rc != 0) {
            pid_ = -1;
            close(fromChild[0]);
            return false;
        }
        // The child says "ready" once the link points at its terminal.
        pollfd p{fromChild[0], POLLIN, 0};
        char buf[16] = {};
        // At most 15 bytes are read into the zeroed buffer, so the text stays terminated. After a
        // false result the child may still be running; Stop() or the destructor ends it.
        const bool ready = poll(&p, 1, 5000) == 1 && read(fromChild[0], buf, sizeof buf - 1) > 0 &&
                           std::strncmp(buf, "ready", 5) == 0;
        close(fromChild[0]);
        return ready;
    }

    // Closing the child's input ends it; it is killed if it has not ended within 5 s.
    void Stop() {
        if (toChild_ >= 0) {
            close(toChild_);
            toChild_ = -1;
        }
        if (pid_ <= 0) {
            return;
        }
        int status = 0;
        // 500 tries 10 ms apart make the 5 s. A successful waitpid also reaps the child, and pid_
        // goes back to -1 so that a second Stop(), such as the destructor's, does nothing.
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
};

// The child's side of BoardProcess: it announces itself on stdout, then lives until its stdin
// reaches end of file. The parent closes that pipe in Stop(), and the system does so if the parent
// dies, so the board does not outlive it.
int ServeBoard(const std::string& linkPath) {
    bms::sim::SimulatedBoard board(bms::sim::ExtendedProfile());
    std::string error;
    if (!board.Start(error, linkPath)) {
        std::fprintf(stderr, "simulated board: %s\n", error.c_str());
        return 1;
    }
    std::fputs("ready\n", stdout);
    // Output to a pipe is held in a buffer; without the flush the parent would not see "ready" and
    // would give up after 5 s.
    std::fflush(stdout);
    char buf[64];
    while (read(0, buf, sizeof buf) > 0) {
    }
    board.Stop();
    return 0;
}

// Auto-read cycles back to back with 2 ms between requests instead of 50, so that a few
// hundred cycles take seconds; the record is never reset, as under auto read.
bool MeasureMemory(const std::string& self, int cycles, MemoryFigures& out) {
    const std::string linkPath =
        (std::filesystem::temp_directory_path() / ("bms-bench-board-" + std::to_string(getpid())))
            .string();
    BoardProcess board;
    if (!board.Start(self, linkPath)) {
        std::fprintf(stderr, "the simulated board's process did not start\n");
        return false;
    }
    bool ok = false;
    {
        // The inner block ends the pipeline, and with it the port, before the board's process is
        // stopped.
        Pipeline pipeline(std::chrono::milliseconds(2));
        if (pipeline.Open(linkPath)) {
            const std::uint8_t last = bms::CycleRequests().back().code;
            out.cycles = cycles;
            // Read once the port is open, so the cost of opening it belongs to the starting value
            // and not to the cycles.
            out.startKb = ResidentKb();
            const Clock::time_point begin = Clock::now();
            for (int i = 1; i <= cycles; ++i) {
                const Clock::time_point start = pipeline.StartCycle();
                if (pipeline.DecodeUntil(last, start + std::chrono::seconds(2))) {
                    ++out.complete;
                }
                pipeline.WaitForSending(Clock::now() + std::chrono::seconds(2));
                // Relies on at least 10 cycles, which the lower limit of --memory-cycles ensures;
                // with fewer the figure would stay at -1.
                if (i == 10) {
                    out.after10Kb = ResidentKb();
                }
            }
            out.afterAllKb = ResidentKb();
            out.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
            ok = true;
        }
    }
    board.Stop();
    return ok;
}

// Without a painted frame the time stays 0 and must not be used; idleKb stays -1 when the memory
// was not or could not be read.
struct LaunchFigures {
    bool painted = false;
    double firstPaintMs = 0;
    long idleKb = -1;
};

// This clock is shared by all processes of the system, which is what allows the time written by
// the probe in the other program to be set against the start taken here.
std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Starts the program with the paint probe preloaded and a fresh home folder, waits for its
// first painted frame (at most 20 s), lets it idle for 2 s, reads its resident memory and
// ends it.
LaunchFigures Launch(const std::string& program, const std::string& probe,
                     const std::filesystem::path& scratch) {
    LaunchFigures figures;
    const std::filesystem::path home = scratch / "home";
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    const std::filesystem::path paintFile = scratch / "first-paint";
    // A file left by the previous launch would be read at once and give a paint time from before
    // this start.
    std::filesystem::remove(paintFile);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // The variables set below are dropped from the inherited ones first, so that each name
        // appears once and the program cannot pick up the old value.
        if (name != "LD_PRELOAD" && name != "HOME" && name != "XDG_CONFIG_HOME" &&
            name != "BMS_BENCH_PAINT_FILE" && name != "QT_QPA_PLATFORM") {
            env.push_back(entry);
        }
    }
    env.push_back("LD_PRELOAD=" + probe);
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    env.push_back("BMS_BENCH_PAINT_FILE=" + paintFile.string());
    // On an X server both programs load what a desktop session makes them load; offscreen
    // they skip most of it, so figures from there only compare runs with each other.
    if (std::getenv("DISPLAY") == nullptr || *std::getenv("DISPLAY") == '\0') {
        env.push_back("QT_QPA_PLATFORM=offscreen");
    } else {
        env.push_back("QT_QPA_PLATFORM=xcb");
    }
    // The pointers lead into the strings of env, so env must not change from here until the
    // program has been spawned.
    std::vector<char*> envp;
    for (std::string& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string programCopy = program;
    char* argv[] = {programCopy.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // Taken before the spawn, so creating the process and loading its libraries count towards the
    // first paint.
    const std::int64_t started = MonotonicNs();
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself instead of setting errno, hence strerror(rc).
    if (rc != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(rc));
        return figures;
    }

    bool exited = false;
    const std::int64_t deadline = started + 20'000'000'000LL;
    // The 2 ms between looks does not blur the result, since the time comes from the file and not
    // from when it was noticed. Painted 350,000,000 ns after the start gives 350.0 ms.
    while (MonotonicNs() < deadline) {
        std::ifstream paint(paintFile);
        long long paintedAt = 0;
        if (paint >> paintedAt) {
            figures.painted = true;
            figures.firstPaintMs = static_cast<double>(paintedAt - started) / 1e6;
            break;
        }
        int status = 0;
        // The program ended before painting. It has been reaped here, so exited keeps the code
        // below from signalling a process id that is no longer its own.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (figures.painted) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        figures.idleKb = ResidentKb(std::to_string(pid));
    }
    if (!exited) {
        kill(pid, SIGTERM);
        int status = 0;
        bool ended = false;
        // Up to 300 waits of 10 ms, 3 s in all, for an orderly end after SIGTERM; then it is
        // killed and reaped, so that no launch is left running beside the next.
        for (int i = 0; i < 300 && !ended; ++i) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    return figures;
}

struct StartupFigures {
    double medianPaintMs = 0;
    double medianIdleKb = 0;
    int painted = 0;
};

// Each median uses only the launches that have that value, so a run that painted but whose memory
// could not be read still counts for the paint time. The painted count tells the caller whether
// the medians mean anything.
StartupFigures MedianLaunch(const std::vector<LaunchFigures>& runs) {
    std::vector<double> paints;
    std::vector<double> rss;
    for (const LaunchFigures& run : runs) {
        if (run.painted) {
            paints.push_back(run.firstPaintMs);
        }
        if (run.idleKb > 0) {
            rss.push_back(static_cast<double>(run.idleKb));
        }
    }
    return {Median(paints), Median(rss), static_cast<int>(paints.size())};
}

// Looks the program up much as posix_spawnp will: a name with a slash is taken as a path, any
// other is tried in each non-empty folder of PATH. An unset PATH finds nothing.
bool Executable(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return access(program.c_str(), X_OK) == 0;
    }
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// Prints the read latency, CPU and memory figures; gives the number of failed parts.
int LinkFigures(const std::string& self, int cycles, int memoryCycles) {
    int failures = 0;
    std::printf("== read latency (simulated board on a pseudo-terminal, %d cycles) ==\n", cycles);
    LatencyFigures latency;
    if (MeasureLatency(cycles, latency)) {
        // The last request cannot go out before 32 pauses of 50 ms, and its answer needs the
        // board's reply time besides: with a median reply of 1.5 ms the floor is 1601.5 ms.
        const double floor = 32 * 50.0 + latency.medianReplyMs;
        std::printf("cycles whose last answer was decoded: %d of %d\n", latency.completeCycles,
                    cycles);
        std::printf("median cycle start to last answer decoded: %8.1f ms\n", latency.medianCycleMs);
        std::printf("protocol floor (32 x 50 ms + reply %.2f ms): %8.1f ms\n",
                    latency.medianReplyMs, floor);
        std::printf("ratio to the floor: %.3f\n", latency.medianCycleMs / floor);
        std::printf("median first-to-last request at the board: %.1f ms\n",
                    latency.medianRequestSpreadMs);
        std::printf("CPU time per read cycle (getrusage, whole process): %.2f ms\n",
                    latency.cpuPerCycleMs);
        std::printf(
            "  of which the simulated board's thread: %.2f ms; the monitor's pieces: "
            "%.2f ms\n",
            latency.boardCpuPerCycleMs, latency.cpuPerCycleMs - latency.boardCpuPerCycleMs);
    } else {
        std::printf("latency run failed\n");
        ++failures;
    }

    std::printf(
        "\n== resident memory over auto-read cycles (in process: the port session with its "
        "serial kit, assembler, decoding and the record; the board in a child process; no "
        "window) ==\n");
    MemoryFigures memory;
    if (MeasureMemory(self, memoryCycles, memory)) {
        std::printf("cycles completed: %d of %d in %.1f s (2 ms between requests)\n",
                    memory.complete, memory.cycles, memory.seconds);
        std::printf("resident before the first cycle: %ld kB\n", memory.startKb);
        std::printf("resident after 10 cycles:        %ld kB\n", memory.after10Kb);
        // The sign is always printed: 5000 kB after cycle 10 and 5120 kB at the end show as +120.
        std::printf("resident after %d cycles:       %ld kB (%+ld kB since cycle 10)\n",
                    memory.cycles, memory.afterAllKb, memory.afterAllKb - memory.after10Kb);
    } else {
        std::printf("memory run failed\n");
        ++failures;
    }

    return failures;
}

}  // namespace

// Returns 0 when every part that ran succeeded, 1 when a part failed and 2 for an unknown option.
int main(int argc, char** argv) {
    std::string monitor;
    std::string compare = "cutecom";
    std::string probe = BMS_BENCH_PAINT_PROBE;
    int runs = 5;
    int cycles = 20;
    int memoryCycles = 200;
    // Handled before the options and before any Qt object is made: the child only serves the
    // board.
    if (argc == 3 && std::string(argv[1]) == "--serve-board") {
        return ServeBoard(argv[2]);
    }
    bool startupOnly = false;
    // Options are read in pairs of name and value; a last argument without a partner is not looked
    // at.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--monitor") {
            monitor = value;
        } else if (option == "--compare") {
            compare = value;
        } else if (option == "--probe") {
            probe = value;
        } else if (option == "--runs") {
            // Text that is no number becomes 0 and is raised to 1, and 99 is lowered to 50, so
            // there is always a run to take the median of.
            runs = std::clamp(std::atoi(value.c_str()), 1, 50);
        } else if (option == "--cycles") {
            cycles = std::clamp(std::atoi(value.c_str()), 1, 200);
        } else if (option == "--startup-only") {
            startupOnly = value == "1";
        } else if (option == "--memory-cycles") {
            memoryCycles = std::clamp(std::atoi(value.c_str()), 10, 5000);
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    // The port session runs on this thread's event loop, the port opener on a QThread.
    QCoreApplication application(argc, argv);
    int failures = 0;

    if (!startupOnly) {
        // The program's own file, whatever name it was started by: BoardProcess needs a real path,
        // as posix_spawn does not search PATH.
        failures += LinkFigures(std::filesystem::read_symlink("/proc/self/exe").string(), cycles,
                                memoryCycles);
    }

    // The text built for the X server case is a temporary that lives until the whole printf call
    // has ended, so its c_str() is valid while printing.
    std::printf(
        "\n== cost of the monitor: start-up to first paint, resident memory when idle "
        "(%s, median of %d runs) ==\n",
        std::getenv("DISPLAY") != nullptr && *std::getenv("DISPLAY") != '\0'
            ? (std::string("X server DISPLAY=") + std::getenv("DISPLAY") + ", xcb").c_str()
            : "QT_QPA_PLATFORM=offscreen",
        runs);
    // Leaving out --monitor is a choice and no failure, while a missing probe is one, because the
    // comparison was asked for and cannot be made.
    if (monitor.empty()) {
        std::printf("left out: no --monitor given\n");
    } else if (probe.empty() || access(probe.c_str(), R_OK) != 0) {
        std::printf("left out: paint probe not found (%s)\n", probe.c_str());
        ++failures;
    } else {
        const std::filesystem::path scratch =
            std::filesystem::temp_directory_path() / ("bms-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(scratch);
        const bool haveCompare = Executable(compare);
        std::vector<LaunchFigures> ours;
        std::vector<LaunchFigures> theirs;
        // One start of each first, unmeasured, so both are timed with warm file caches.
        Launch(monitor, probe, scratch);
        if (haveCompare) {
            Launch(compare, probe, scratch);
        }
        // The two programs take turns, so a change in the machine's load during the runs falls on
        // both alike.
        for (int i = 0; i < runs; ++i) {
            ours.push_back(Launch(monitor, probe, scratch));
            if (haveCompare) {
                theirs.push_back(Launch(compare, probe, scratch));
            }
        }
        std::filesystem::remove_all(scratch);
        const StartupFigures a = MedianLaunch(ours);
        std::printf("%-12s first paint %8.1f ms   idle resident %8.0f kB   (%d of %d painted)\n",
                    "bms-monitor", a.medianPaintMs, a.medianIdleKb, a.painted, runs);
        if (a.painted == 0) {
            ++failures;
        }
        if (haveCompare) {
            const StartupFigures b = MedianLaunch(theirs);
            std::printf(
                "%-12s first paint %8.1f ms   idle resident %8.0f kB   (%d of %d "
                "painted)\n",
                compare.c_str(), b.medianPaintMs, b.medianIdleKb, b.painted, runs);
            // Without a painted launch a median is 0, and the ratio would divide by it or mean
            // nothing.
            if (a.painted > 0 && b.painted > 0) {
                std::printf("ratio bms-monitor / %s: first paint %.2f, idle resident %.2f\n",
                            compare.c_str(), a.medianPaintMs / b.medianPaintMs,
                            a.medianIdleKb / b.medianIdleKb);
            }
        } else {
            std::printf("%s not found: no comparison\n", compare.c_str());
        }
    }
    return failures == 0 ? 0 : 1;
}
