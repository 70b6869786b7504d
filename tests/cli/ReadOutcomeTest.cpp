// What bms-cli read makes of its cycle's end: 11 or more codes unanswered is a time-out, a
// lost port wins over any count, and a failure wins over an incomplete reading.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cli/ReadOutcome.h"
#include "link/ReadCycle.h"

namespace bms::cli {
namespace {

// A cycle's end with the last `unanswered` of its distinct codes unanswered.
CycleOutcome CycleWith(std::size_t unanswered) {
    CycleOutcome cycle;
    const std::vector<std::uint8_t> codes = DistinctCycleCodes();
    cycle.answered.assign(codes.begin(), codes.end() - static_cast<long>(unanswered));
    cycle.unanswered.assign(codes.end() - static_cast<long>(unanswered), codes.end());
    return cycle;
}

TEST(ReadOutcomeTest, ACycleEndMakesAnOutcomeAndAnExitStatus) {
    struct Case {
        std::size_t unanswered;
        bool lost;
        int outputStatus;  // what writing the result gave, where it is written
        ReadOutcome outcome;
        int status;
    };
    const Case cases[] = {
        {0, false, 0, ReadOutcome::Complete, 0},
        {0, false, 1, ReadOutcome::Complete, 1},  // "Data save failed."
        {1, false, 0, ReadOutcome::Incomplete, 3},
        {10, false, 0, ReadOutcome::Incomplete, 3},
        {10, false, 1, ReadOutcome::Incomplete, 1},  // a failure wins over incomplete
        {11, false, 0, ReadOutcome::TimedOut, 1},
        {18, false, 0, ReadOutcome::TimedOut, 1},
        {7, true, 0, ReadOutcome::Disconnected, 1},
        {0, true, 0, ReadOutcome::Disconnected, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.unanswered << " unanswered, lost " << c.lost);
        const ReadOutcome outcome = OutcomeOf(CycleWith(c.unanswered), c.lost);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(ExitStatusOf(outcome, c.outputStatus), c.status);
    }
    EXPECT_EQ(ExitStatusOf(ReadOutcome::PortFailed, 0), 1);
}

TEST(ReadOutcomeTest, UnansweredMessageNamesTheCodesInHex) {
    EXPECT_EQ(UnansweredMessage({0x48, 0x7E}), "No answer for command codes: 0x48 0x7E");
}

}  // namespace
}  // namespace bms::cli
