#pragma once

// A board on a pseudo-terminal: answers every request of the board's set from a pack
// description, with optional faults. Plain POSIX, no Qt.

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/BoardAnswers.h"  // AnswerFor, for the tests that answer by hand
#include "sim/PackProfile.h"

namespace bms::sim {

struct FaultOptions {
    bool silent = false;               // read requests, answer nothing
    std::set<std::uint8_t> onlyCodes;  // when not empty, answer only these codes
    double dropFraction = 0.0;         // 0..1 of answers left out
    double corruptFraction = 0.0;      // 0..1 of answers with a wrong checksum
    bool splitAnswers = false;         // write answers in random pieces
    std::size_t noiseBytes = 0;        // random bytes (never 0x3A) before each answer
    int delayMs = 0;                   // before each answer
    unsigned seed = 1;
};

class SimulatedBoard {
public:
    SimulatedBoard(PackProfile pack, FaultOptions faults = {});
    ~SimulatedBoard();  // Stop()

    SimulatedBoard(const SimulatedBoard&) = delete;
    SimulatedBoard& operator=(const SimulatedBoard&) = delete;

    // Opens a pseudo-terminal and starts answering. With linkPath set, a symbolic link there
    // points at the current pseudo-terminal. False, with error, when the terminal cannot be
    // had.
    bool Start(std::string& error, const std::string& linkPath = {});
    void Stop();

    // The path a serial client opens: the link path when one was given, else the terminal.
    std::string PortPath() const;

    // The board vanishes (the terminal is closed) and comes back on a new terminal, with the
    // link path moved to it.
    void Unplug();
    bool Replug(std::string& error);

    // Changes the faults from the next answer on (the seed is not used again).
    void SetFaults(FaultOptions faults);

    // Writes raw bytes to the line as the board (unasked frames, noise, bursts).
    void Inject(const std::vector<std::uint8_t>& bytes);

    // The request frames received, in order, with their arrival times (steady clock, ns):
    // the newest kMaxRecordedRequests of them.
    static constexpr std::size_t kMaxRecordedRequests = 4096;
    struct ReceivedRequest {
        std::uint8_t code;
        std::vector<std::uint8_t> data;
        std::int64_t steadyNanos;
    };
    std::vector<ReceivedRequest> ReceivedRequests() const;

    // Lets the pack drift (cells discharging, current, temperature), for demo mode.
    void SetLiveDrift(bool on);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace bms::sim
