#pragma once

// The board's thread: reads request frames from the terminal, records them, and writes the
// answers built from the pack source, with the faults applied.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "link/FrameAssembler.h"
#include "sim/PackSource.h"
#include "sim/PseudoTerminal.h"
#include "sim/SimulatedBoard.h"

namespace bms::sim {

class BoardIo {
public:
    // terminal and pack must outlive the board's I/O.
    BoardIo(PseudoTerminal& terminal, PackSource& pack, FaultOptions faults);
    ~BoardIo();  // Stop()
    BoardIo(const BoardIo&) = delete;
    BoardIo& operator=(const BoardIo&) = delete;

    // Starts answering on the terminal's current master. Start and Stop one at a time.
    bool Start(std::string& error);
    // Returns once the thread ended; an answer under way is cut short.
    void Stop();

    // From the next answer on; may be called from any thread.
    void SetFaults(FaultOptions faults);
    // Writes bytes to the line as the board, from any thread.
    void Inject(const std::vector<std::uint8_t>& bytes);
    std::vector<SimulatedBoard::ReceivedRequest> ReceivedRequests() const;

private:
    void Run(int fd);
    // Sleeps up to ms, false when Stop asked for the thread to end.
    bool Pause(int ms);
    bool Write(const std::uint8_t* bytes, std::size_t count);
    void Answer(std::uint8_t code, const std::vector<std::uint8_t>& data);

    PseudoTerminal& terminal_;
    PackSource& pack_;

    // Read by the board's thread at each answer; SetFaults may change them from another.
    mutable std::mutex faultsMutex_;
    FaultOptions faults_;

    // Used by the board's thread only.
    std::mt19937 rng_;
    FrameAssembler assembler_;
    std::vector<std::vector<std::uint8_t>> frames_;

    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    int wakeRead_ = -1;
    int wakeWrite_ = -1;

    mutable std::mutex requestsMutex_;
    // The newest requests only, so that a board left running for days (demo mode) does not
    // grow without bound.
    std::deque<SimulatedBoard::ReceivedRequest> requests_;
};

}  // namespace bms::sim
