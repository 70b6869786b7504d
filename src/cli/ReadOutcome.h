#pragma once

// What bms-cli read makes of how its one read cycle ended: the outcome, the exit status and
// the line that names unanswered codes.

#include <cstdint>
#include <string>
#include <vector>

#include "link/CycleEnd.h"

namespace bms::cli {

enum class ReadOutcome {
    Complete,      // every code answered
    Incomplete,    // 1 to LinkState::kStaleLimit codes unanswered
    PortFailed,    // "Serial ports open failure."
    TimedOut,      // "Connection timed out.": more than kStaleLimit codes unanswered
    Disconnected,  // "The serial port was disconnected."
};

// A lost port wins over any count.
ReadOutcome OutcomeOf(const CycleOutcome& cycle, bool portLost);
// bms-cli's exit status for a read that ended so and whose output (if any was due) gave
// outputStatus.
int ExitStatusOf(ReadOutcome outcome, int outputStatus);

// "No answer for command codes: 0x48 0x7E"
std::string UnansweredMessage(const std::vector<std::uint8_t>& codes);

}  // namespace bms::cli
