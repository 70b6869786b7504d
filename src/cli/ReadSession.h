#pragma once

// One read of the board outside the window (bms-cli read), and the decoding of captured
// bytes (bms-cli decode).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cli/PortLink.h"
#include "data/BatteryData.h"
#include "data/Clock.h"
#include "link/LinkState.h"

namespace bms::cli {

enum class ReadOutcome {
    Complete,      // every code answered
    Incomplete,    // 1 to LinkState::kStaleLimit codes unanswered
    PortFailed,    // "Serial ports open failure."
    TimedOut,      // "Connection timed out.": more than kStaleLimit codes unanswered
    Disconnected,  // "The serial port was disconnected."
};

// What a read cycle's end makes of the read; a lost port wins over any count.
ReadOutcome OutcomeOf(const CycleResult& cycle);
// bms-cli's exit status for a read that ended so and whose output (if any was due) gave
// outputStatus.
int ExitStatusOf(ReadOutcome outcome, int outputStatus);

class ReadSession {
public:
    explicit ReadSession(const Clock& clock);

    // Opens the port, runs one read cycle and closes the port before it returns.
    ReadOutcome ReadFromPort(const std::string& port, const ReadTimings& timings = {});

    // Bytes as a board sent them, taken as the answers of one read cycle.
    void DecodeBytes(std::span<const std::uint8_t> bytes);

    const CBatteryData& Record() const { return record_; }
    // The read's command codes left unanswered, in cycle order.
    const std::vector<std::uint8_t>& UnansweredCodes() const { return unanswered_; }
    // How the read's cycle ended (empty before a read and after PortFailed).
    const CycleOutcome& Cycle() const { return cycle_; }
    // Why the port could not be opened, when ReadFromPort gave PortFailed.
    const std::string& PortError() const { return portError_; }

private:
    void Decode(std::span<const std::uint8_t> frame);

    const Clock& clock_;
    CBatteryData record_;
    LinkState link_;
    std::vector<std::uint8_t> unanswered_;
    CycleOutcome cycle_;
    std::string portError_;
};

// "No answer for command codes: 0x48 0x7E"
std::string UnansweredMessage(const std::vector<std::uint8_t>& codes);

}  // namespace bms::cli
