/*
 * Judges how one read cycle ended, maps that judgement to a process exit status, and words the
 * line that lists silent command codes. The functions keep no state.
 */
#include "cli/ReadOutcome.h"

#include <cstdio>

#include "cli/ExitStatus.h"
#include "link/LinkState.h"

namespace bms::cli {

ReadOutcome OutcomeOf(const CycleOutcome& cycle, bool portLost) {
    if (portLost) {
        return ReadOutcome::Disconnected;
    }
    const std::size_t unanswered = cycle.unanswered.size();
    if (unanswered > static_cast<std::size_t>(LinkState::kStaleLimit)) {
        return ReadOutcome::TimedOut;
    }
    return unanswered == 0 ? ReadOutcome::Complete : ReadOutcome::Incomplete;
}

int ExitStatusOf(ReadOutcome outcome, int outputStatus) {
    switch (outcome) {
        case ReadOutcome::Complete:
            return outputStatus;
        case ReadOutcome::Incomplete:
            // A failed output outranks missing answers: status 1 from the output stays 1, and only
            // a clean output becomes kExitIncomplete.
            return outputStatus != kExitComplete ? outputStatus : kExitIncomplete;
        case ReadOutcome::PortFailed:
        case ReadOutcome::TimedOut:
        case ReadOutcome::Disconnected:
            break;
    }
    return kExitFailure;
}

std::string UnansweredMessage(const std::vector<std::uint8_t>& codes) {
    std::string message = "No answer for command codes:";
    for (const std::uint8_t code : codes) {
        // A byte prints as exactly two hex digits, so " 0x48" takes five characters plus the
        // terminator and fits.
        char text[8];
        std::snprintf(text, sizeof text, " 0x%02X", code);
        message += text;
    }
    return message;
}

}  // namespace bms::cli
