#include "link/CycleEnd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "link/ReadCycle.h"

namespace bms {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

std::uint8_t LastCode() {
    return CycleRequests().back().code;
}

void AnswerAll(CycleTracker& tracker, std::uint8_t except = 0) {
    for (const std::uint8_t code : DistinctCycleCodes()) {
        if (code != except) {
            tracker.Answered(code);
        }
    }
}

TEST(CycleEndTest, EndsAtTheFirstOfItsFourEvents) {
    const Steady::time_point t0 = Steady::now();
    const std::uint8_t temperature = 0x08;
    struct Case {
        const char* name;
        bool answerAll;           // every code answered (else all but 0x08)
        Steady::duration pollAt;  // after the last request
        bool nextCycle;           // a new cycle begins before the poll
        bool linkEnds;            // the link ends before the poll
        std::optional<CycleEndReason> expected;
    };
    const Case cases[] = {
        {"all answered", true, 0ms, false, false, CycleEndReason::AllAnswered},
        {"one missing, still waiting", false, 2999ms, false, false, std::nullopt},
        {"one missing, answer wait over", false, 3000ms, false, false, CycleEndReason::AnswerWait},
        {"next cycle first", false, 10ms, true, false, CycleEndReason::NextCycle},
        {"link ends first", false, 10ms, false, true, CycleEndReason::LinkEnded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CycleTracker tracker;
        const std::uint64_t cycle = tracker.Begin(1'700'000'000);
        AnswerAll(tracker, c.answerAll ? 0 : temperature);
        tracker.LastRequestSent(cycle, t0);
        tracker.Answered(LastCode());
        std::optional<CycleOutcome> ended;
        if (c.nextCycle) {
            tracker.Begin(1'700'000'005, &ended);
        } else if (c.linkEnds) {
            ended = tracker.EndLink();
        } else {
            ended = tracker.Poll(t0 + c.pollAt);
        }
        ASSERT_EQ(ended.has_value(), c.expected.has_value());
        if (!ended) {
            EXPECT_TRUE(tracker.Running());
            continue;
        }
        EXPECT_EQ(ended->reason, *c.expected);
        EXPECT_EQ(ended->cycle, cycle);
        EXPECT_EQ(ended->firstRequestTime, 1'700'000'000);
        EXPECT_EQ(ended->Complete(), c.answerAll);
        EXPECT_EQ(ended->answered.size() + ended->unanswered.size(), DistinctCycleCodes().size());
        if (!c.answerAll) {
            EXPECT_EQ(ended->unanswered, std::vector<std::uint8_t>{temperature});
            EXPECT_FALSE(ended->WasAnswered(temperature));
        }
        // An ended cycle is reported once; after a next cycle, only that one is running.
        EXPECT_FALSE(tracker.Poll(t0 + 1h).has_value());
        EXPECT_EQ(tracker.EndLink().has_value(), c.nextCycle);
    }
}

TEST(CycleEndTest, EveryCodeAnsweredEndsTheCycleOnlyOnceItsLastRequestIsAnswered) {
    CycleTracker tracker;
    const std::uint64_t cycle = tracker.Begin(0);
    AnswerAll(tracker);
    // A board that answers ahead of the requests (or unasked) does not end the cycle early.
    EXPECT_FALSE(tracker.Poll(Steady::now() + 1h).has_value());
    EXPECT_FALSE(tracker.AnswerDeadline().has_value());
    const Steady::time_point sent = Steady::now();
    tracker.LastRequestSent(cycle, sent);
    EXPECT_EQ(tracker.AnswerDeadline(), sent + CycleTracker::kAnswerWait);
    // Nor does an unasked frame of the last request's code that came before it: the answer
    // to the last request is still to come.
    EXPECT_FALSE(tracker.Poll(sent).has_value());
    tracker.Answered(LastCode());
    const auto ended = tracker.Poll(sent);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->reason, CycleEndReason::AllAnswered);
    EXPECT_TRUE(ended->Complete());
}

TEST(CycleEndTest, AnswersAndLateWorkersOfAnEarlierCycleDoNotCount) {
    CycleTracker tracker(100ms);
    const std::uint64_t first = tracker.Begin(10);
    AnswerAll(tracker);
    std::optional<CycleOutcome> previous;
    const std::uint64_t second = tracker.Begin(20, &previous);
    ASSERT_TRUE(previous.has_value());
    EXPECT_EQ(previous->reason, CycleEndReason::NextCycle);
    EXPECT_TRUE(previous->Complete());
    EXPECT_NE(first, second);

    // The first cycle's worker reports its last request late: the second is not ended by it.
    const Steady::time_point t0 = Steady::now();
    tracker.LastRequestSent(first, t0 - 1h);
    EXPECT_FALSE(tracker.Poll(t0).has_value());

    tracker.LastRequestSent(second, t0);
    const auto ended = tracker.Poll(t0 + 100ms);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->reason, CycleEndReason::AnswerWait);
    EXPECT_EQ(ended->firstRequestTime, 20);
    EXPECT_EQ(ended->unanswered, DistinctCycleCodes());

    // With no cycle running, answers are not kept for the next one.
    AnswerAll(tracker);
    const std::uint64_t third = tracker.Begin(30, &previous);
    EXPECT_FALSE(previous.has_value());
    tracker.LastRequestSent(third, t0);
    EXPECT_FALSE(tracker.Poll(t0).has_value());
}

}  // namespace
}  // namespace bms
