#pragma once

// Pieces shared by the fault-injection tests: CPU and heap probes, a child-process runner
// that reports the child's own CPU time and peak memory, the bytes a faulty line carries,
// and the fixture of a simulated board on a link in a fresh folder.

#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "link/Frame.h"
#include "sim/PackProfile.h"
#include "sim/SimulatedBoard.h"

namespace bms::faults {

// The eight codes of a board that answers just enough to stay within the watchdog's limit
// (ten unanswered); dropping any one of them makes eleven. Chosen so that what is answered
// still shows the device name, the serial number, the cells and two parameters.
std::vector<std::uint8_t> EightAnsweredCodes();
// EightAnsweredCodes without the battery code (0x22).
std::vector<std::uint8_t> SevenAnsweredCodes();

// CPU time of this process (every thread) over a stretch of wall time.
class CpuMeter {
public:
    CpuMeter();  // starts measuring
    double CpuSeconds() const;
    double WallSeconds() const;
    // CPU seconds per wall second since the start.
    double Load() const;

private:
    double cpuStart_;
    std::chrono::steady_clock::time_point wallStart_;
};

double ProcessCpuSeconds();

// Bytes the process's allocator has handed out and not yet taken back (the sanitizers'
// own count under them, so memory they hold back to catch use after free is not counted).
std::size_t LiveHeapBytes();

// A started program with its output going to files. Everything it is asked for is bounded.
class ChildProcess {
public:
    struct Result {
        bool finished = false;  // false: killed after the time limit
        int exitCode = -1;      // -1 when it did not exit normally
        int signal = 0;
        std::string out;
        std::string err;
        double cpuSeconds = 0;  // its own user and system time, all threads
        double wallSeconds = 0;
        long maxRssKb = 0;
    };

    ChildProcess() = default;
    ~ChildProcess();  // kills a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // extraEnv: "NAME=value" entries added to (or replacing) this process's environment;
    // a bare "NAME" removes that variable.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::filesystem::path& outputDir,
               const std::vector<std::string>& extraEnv = {});
    // CPU seconds the running child has used so far (from /proc), -1 when unknown.
    double CpuSecondsSoFar() const;
    double WallSecondsSoFar() const;
    bool Running() const;
    // The child's process id, -1 before it started (for signals the test sends it).
    pid_t pid() const { return pid_; }
    Result Wait(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    std::filesystem::path outPath_;
    std::filesystem::path errPath_;
    std::chrono::steady_clock::time_point started_;
    mutable bool reaped_ = false;
    mutable Result early_;
};

// Random bytes of every value, 0x3A, 0x16, CR and LF included, with start pairs and CR LF
// pairs planted throughout and an unfinished frame at the end, so the first real frame
// after it has to restart the assembly.
std::vector<std::uint8_t> NoiseBytes(std::size_t size, unsigned seed);

// A burst of about size bytes: well-formed frames (mostly of codes outside the request
// set, with the pack's own answers among them) between runs of noise that holds no start
// byte, so every frame in it is found. frameCount tells how many frames it holds.
std::vector<std::uint8_t> BurstBytes(const sim::PackProfile& pack, std::size_t size, unsigned seed,
                                     std::size_t& frameCount);

// A well-formed answer of a known code with values other than the pack's.
std::vector<std::uint8_t> ForeignAnswer(std::uint8_t code);

// Unasked frames sent before their own answers: other values for codes asked late in the
// cycle (cycle count, device name, serial number), which the cycle's answers then
// overwrite, and four codes outside the request set.
std::vector<std::uint8_t> UnaskedBeforeTheAnswers();
// Unasked frames sent during the cycle: the same four codes outside the set, and the pack's
// own answers of 0x24 and 0x09 again.
std::vector<std::uint8_t> UnaskedDuringTheCycle(const sim::PackProfile& pack);

// A fresh folder under the temporary directory, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A fresh folder for each test and, on demand, a simulated board of the extended pack on the
// link ttyBMS inside it.
class BoardOnLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        linkPath_ = (dir_.path() / "ttyBMS").string();
    }

    std::unique_ptr<sim::SimulatedBoard> StartBoard(sim::FaultOptions faults = {}) {
        auto board = std::make_unique<sim::SimulatedBoard>(pack_, faults);
        std::string error;
        EXPECT_TRUE(board->Start(error, linkPath_)) << error;
        return board;
    }

    TempDir dir_;
    std::string linkPath_;
    const sim::PackProfile pack_ = sim::ExtendedProfile();
};

}  // namespace bms::faults
