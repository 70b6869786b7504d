/*
 * Implements helpers for fault tests: probes of CPU time and heap use, a runner for a child
 * program, byte streams for a disturbed line, and a temporary folder. The runner is started first;
 * it can then be polled through /proc, and waiting for it reaps the process and gathers exit
 * status, resource use and the text it wrote to two files. The process id and the reaped flag
 * decide which of those steps still act on a process. The byte builders assemble whole frames
 * through BuildFrame or the simulated board's answers, and the random ones take a seed so that a
 * run can be repeated.
 */
#include "FaultSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

#include "link/Frame.h"
#include "sim/SimulatedBoard.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BMS_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The feature test is nested because a compiler without __has_feature could not parse it in the
// same condition as the defined() check.
#define BMS_SANITIZER_HEAP 1
#endif
#endif

#if defined(BMS_SANITIZER_HEAP)
// From the sanitizers' runtime (sanitizer/allocator_interface.h, which GCC does not ship).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

// POSIX leaves it to the program to declare this; Start copies the inherited variables from it.
extern char** environ;

namespace bms::faults {

namespace fs = std::filesystem;

std::vector<std::uint8_t> EightAnsweredCodes() {
    return {cmd::kProtectionStatus,  cmd::kBatteryCode, cmd::kCellVoltages1To7,
            cmd::kCellVoltages8To10, cmd::kVoltage,     cmd::kCycleCount,
            cmd::kDeviceName,        cmd::kSerialNumber};
}

// Derived from the eight codes rather than listed again, so the two sets differ by exactly the one
// code erased.
std::vector<std::uint8_t> SevenAnsweredCodes() {
    std::vector<std::uint8_t> codes = EightAnsweredCodes();
    std::erase(codes, cmd::kBatteryCode);
    return codes;
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds are summed apart and need no carry: 1 s 250000 us of user time and
    // 0 s 900000 us of system time give 1 + 1.15 = 2.15.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

CpuMeter::CpuMeter()
    : cpuStart_(ProcessCpuSeconds()), wallStart_(std::chrono::steady_clock::now()) {}

double CpuMeter::CpuSeconds() const {
    return ProcessCpuSeconds() - cpuStart_;
}

double CpuMeter::WallSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart_).count();
}

// The CPU time covers all threads, so the result can pass 1: two threads busy for the whole
// stretch give about 2. A stretch of zero length yields 0 instead of a division by zero.
double CpuMeter::Load() const {
    const double wall = WallSeconds();
    return wall > 0 ? CpuSeconds() / wall : 0.0;
}

std::size_t LiveHeapBytes() {
#if defined(BMS_SANITIZER_HEAP)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    // Large blocks that malloc maps directly are counted in hblkhd and not in uordblks, so both
    // are needed for the total.
    return info.uordblks + info.hblkhd;
#endif
}

namespace {

// A file that cannot be opened reads as an empty string. The stream buffer iterators keep
// whitespace and line ends as they are.
std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

// Waits after the kill so that no zombie stays behind. A reaped child is left alone because the
// system may have given its id to another process.
ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

// The program is taken as a path, with no search through PATH. outputDir must exist already, since
// opening the output creates files but no folders. On failure the object counts as not started.
bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const fs::path& outputDir, const std::vector<std::string>& extraEnv) {
    static int counter = 0;
    ++counter;
    // The counter is shared by all instances, so children started into the same folder in one test
    // process get separate output files.
    outPath_ = outputDir / ("child-" + std::to_string(counter) + ".out");
    errPath_ = outputDir / ("child-" + std::to_string(counter) + ".err");

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& extra : extraEnv) {
            // Without an '=' find returns npos and substr keeps the whole text, so a bare "NAME"
            // matches too. With extras "LANG=C" and "HOME", both inherited entries are dropped
            // here, and the loop below adds back only LANG.
            replaced = replaced || extra.substr(0, extra.find('=')) == name;
        }
        if (!replaced) {
            env.push_back(entry);
        }
    }
    for (const std::string& extra : extraEnv) {
        if (extra.find('=') != std::string::npos) {
            env.push_back(extra);
        }
    }
    // These pointers lead into the strings of env, so env must not change from here until the
    // spawn: growing it could move the text.
    std::vector<char*> envp;
    for (std::string& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    // By convention the first argument is the program itself. argStore owns the text that argv
    // points to and has to outlive the spawn call.
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argStore) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Reading standard input gives the child an immediate end of file, so it cannot wait on or
    // consume the test's own input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Taken before the spawn, so the wall time includes the cost of starting the program.
    started_ = std::chrono::steady_clock::now();
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // After a failed spawn the id is not specified; -1 makes the destructor and the other
        // methods treat the child as absent.
        pid_ = -1;
        return false;
    }
    reaped_ = false;
    return true;
}

double ChildProcess::CpuSecondsSoFar() const {
    if (pid_ <= 0 || reaped_) {
        return -1;
    }
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    const std::string stat(std::istreambuf_iterator<char>(in), {});
    // The command name stands in parentheses and may itself hold spaces or a ')', so only the last
    // ')' marks its end. In "42 (a) b) S 1" the fields after it begin with S.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    // After the command name: state is field 3, utime field 14 and stime field 15.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long utime = -1;
    long long stime = -1;
    for (int number = 3; number <= 15 && (fields >> field); ++number) {
        if (number == 14) {
            utime = std::atoll(field.c_str());
        } else if (number == 15) {
            stime = std::atoll(field.c_str());
        }
    }
    // Still -1 when the text ended before field 15, so a partial line is not taken for a low
    // reading.
    if (utime < 0 || stime < 0) {
        return -1;
    }
    // The kernel counts in clock ticks: at 100 ticks a second, 150 user and 50 system ticks make 2
    // seconds.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ChildProcess::WallSecondsSoFar() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

bool ChildProcess::Running() const {
    if (pid_ <= 0 || reaped_) {
        return false;
    }
    // A child that has ended is a zombie until reaped; its state letter says so.
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    const std::string stat(std::istreambuf_iterator<char>(in), {});
    // If the process entry is gone the text is empty, no ')' is found and the child counts as not
    // running.
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Polls every 10 ms until the child ends or the limit passes, then kills it. Without a child to
// wait for, including on a second call, it returns a default Result, whose finished is false.
ChildProcess::Result ChildProcess::Wait(std::chrono::milliseconds limit) {
    Result result;
    if (pid_ <= 0 || reaped_) {
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    rusage usage{};
    result.finished = true;
    while (true) {
        // wait4 is used because it also returns this one child's resource use. Asking before the
        // deadline check means a child that has already ended is collected normally even with a
        // limit of zero.
        const pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
        if (done == pid_) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            result.finished = false;
            ::kill(pid_, SIGKILL);
            ::wait4(pid_, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Set before anything else is gathered: from here on the id may belong to another process, and
    // no method may signal or query it.
    reaped_ = true;
    result.wallSeconds = WallSecondsSoFar();
    result.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    result.maxRssKb = usage.ru_maxrss;
    // Only one of the two fields is filled. A child killed by SIGKILL reports signal 9 and keeps
    // exitCode at -1.
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    // Read only after the child is reaped, when it can write nothing more to the files.
    result.out = ReadWhole(outPath_);
    result.err = ReadWhole(errPath_);
    return result;
}

std::vector<std::uint8_t> NoiseBytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    // Drawn as int because the standard does not allow byte-sized types for this distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> noise(size);
    for (auto& b : noise) {
        b = static_cast<std::uint8_t>(byte(rng));
    }
    // Start pairs with length bytes of every kind, and CR LF pairs, all through the noise.
    for (std::size_t at = 100; at + 8 < size; at += 997) {
        noise[at] = kFrameStart;
        noise[at + 1] = kFrameMarker;
        noise[at + 3] = static_cast<std::uint8_t>(byte(rng));
    }
    for (std::size_t at = 500; at + 2 < size; at += 613) {
        noise[at] = kFrameCr;
        noise[at + 1] = kFrameLf;
    }
    // An unfinished frame of the serial number's code: the real one must start afresh.
    const std::uint8_t tail[] = {kFrameStart, kFrameMarker, cmd::kSerialNumber, 0x0F, 'B',
                                 'A',         'D'};
    // Written last because the loops above can plant pairs in these final bytes. The length byte
    // promises 15 data bytes and only three follow, so a decoder is left in the middle of a frame.
    // A shorter buffer gets no tail.
    if (size >= sizeof tail) {
        std::memcpy(noise.data() + size - sizeof tail, tail, sizeof tail);
    }
    return noise;
}

std::vector<std::uint8_t> BurstBytes(const sim::PackProfile& pack, std::size_t size, unsigned seed,
                                     std::size_t& frameCount) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noiseByte(0, 254);
    std::uniform_int_distribution<int> dataByte(0, 254);
    std::uniform_int_distribution<int> gap(0, 24);
    std::uniform_int_distribution<int> length(0, 24);
    // Codes outside the request set, one above the table (0xC9) and one at its end (200).
    const std::uint8_t foreignCodes[] = {0x30, 0x55, 0x01, 0xC8, 0xC9, 0xFF};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(foreignCodes) - 1);
    const std::uint8_t ownCodes[] = {cmd::kVoltage, cmd::kCellVoltages1To7, cmd::kCycleCount,
                                     cmd::kDeviceName};

    std::vector<std::uint8_t> bytes;
    // The last round may run past size by its noise and its frame, hence the spare room.
    bytes.reserve(size + 256);
    frameCount = 0;
    std::size_t ownIndex = 0;
    // Maps 0..254 onto every byte value except the start byte, each equally likely: values below
    // it stay, the others move up by one, so 254 becomes 255.
    const auto skipStart = [](int v) {
        return static_cast<std::uint8_t>(v >= kFrameStart ? v + 1 : v);
    };
    while (bytes.size() < size) {
        for (int i = gap(rng); i > 0; --i) {
            bytes.push_back(skipStart(noiseByte(rng)));
        }
        std::vector<std::uint8_t> frame;
        // Every thousandth frame is the pack's own, first when 999 have been counted, and the
        // codes take turns.
        if (frameCount % 1000 == 999) {
            const std::uint8_t code = ownCodes[ownIndex++ % std::size(ownCodes)];
            frame = sim::AnswerFor(pack, code, {});
        } else {
            std::vector<std::uint8_t> data(static_cast<std::size_t>(length(rng)));
            for (auto& b : data) {
                b = skipStart(dataByte(rng));
            }
            frame = BuildFrame(foreignCodes[pick(rng)], data);
        }
        // A start byte inside the checksum would restart the frame; such frames are left
        // out so that every frame of the burst counts.
        if (std::find(frame.begin() + 1, frame.end(), kFrameStart) != frame.end()) {
            // The noise already added stays, but the frame is not counted. If it was one of the
            // pack's own, frameCount still calls for one, and ownIndex has moved on, so the next
            // round tries another code instead of repeating the same frame.
            continue;
        }
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        ++frameCount;
    }
    return bytes;
}

std::vector<std::uint8_t> ForeignAnswer(std::uint8_t code) {
    std::vector<std::uint8_t> data;
    switch (code) {
        case cmd::kDeviceName: {
            const std::string name = "Intruder";
            data.assign(name.begin(), name.end());
            break;
        }
        case cmd::kSerialNumber: {
            const std::string serial = "XX0000000000000";
            data.assign(serial.begin(), serial.end());
            break;
        }
        case cmd::kCycleCount:
            // Numbers go low byte first: 0xE7, 0x03 is 0x03E7, which is 999.
            data = {0xE7, 0x03};  // 999
            break;
        case cmd::kVoltage:
            data = {0x39, 0x30};  // 12345
            break;
        case cmd::kCellVoltages1To7:
            // Seven cells of two bytes each; the loop gives every one the value 0x03E8.
            data.assign(14, 0x00);
            for (std::size_t i = 0; i < 14; i += 2) {
                data[i] = 0xE8;  // 1000 mV
                data[i + 1] = 0x03;
            }
            break;
        default:
            data = {0x01, 0x02};
            break;
    }
    return BuildFrame(code, data);
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "bms-faults-XXXXXX").string();
    // mkdtemp replaces the X letters in the string itself, so the pattern must be writable and
    // holds the real name afterwards. On failure path_ stays empty, which BoardOnLinkTest checks
    // in SetUp.
    if (mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty()) {
        // The overload with an error code is used so that a failed removal is not thrown out of
        // the destructor.
        fs::remove_all(path_, ec);
    }
}

namespace {

// Codes outside the request set, with data from none to the longest a frame holds.
std::vector<std::uint8_t> OutsideTheSetFrames() {
    std::vector<std::uint8_t> bytes;
    for (const auto& frame : {
             BuildFrame(0x30, std::vector<std::uint8_t>{1, 2, 3, 4}),
             BuildFrame(0xC8, std::vector<std::uint8_t>{}),
             BuildFrame(0xC9, std::vector<std::uint8_t>{9}),
             BuildFrame(0xFF, std::vector<std::uint8_t>(127, 0x55)),
         }) {
        // Joined without gaps, so each frame begins right after the one before it.
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

}  // namespace

std::vector<std::uint8_t> UnaskedBeforeTheAnswers() {
    std::vector<std::uint8_t> bytes;
    for (const std::uint8_t code : {cmd::kCycleCount, cmd::kDeviceName, cmd::kSerialNumber}) {
        const auto frame = ForeignAnswer(code);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    const auto outside = OutsideTheSetFrames();
    bytes.insert(bytes.end(), outside.begin(), outside.end());
    return bytes;
}

std::vector<std::uint8_t> UnaskedDuringTheCycle(const sim::PackProfile& pack) {
    std::vector<std::uint8_t> bytes = OutsideTheSetFrames();
    for (const std::uint8_t code : {cmd::kCellVoltages1To7, cmd::kVoltage}) {
        // Taken from the same pack, so these repeat its values, unlike the frames that
        // ForeignAnswer makes.
        const auto frame = sim::AnswerFor(pack, code, {});
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

}  // namespace bms::faults
