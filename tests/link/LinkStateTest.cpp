/*
 * Checks how sent and answered command codes are tracked: the table has an entry per code with the
 * code, a pending flag and a time in seconds. The fixture's link reads its clock from now, so a
 * test ages requests by adding to now between MarkSent, MarkAnswered and the stale queries.
 * Results are read back through Entry, and PendingCount scans the whole table so that stray
 * entries show too.
 */
#include "link/LinkState.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>

#include "link/ReadCycle.h"

namespace bms {
namespace {

// A clock the test moves by hand.
class LinkStateTest : public testing::Test {
protected:
    std::int64_t now = 1'700'000'000;
    // The lambda reads now at each call, so a later change to now is seen at once. Members
    // initialise in declaration order, so now has its value before link exists.
    LinkState link{[this] { return now; }};

    int PendingCount() const {
        int count = 0;
        for (int code = 0; code < LinkState::kTableSize; ++code) {
            if (link.Entry(code).pending) {
                ++count;
            }
        }
        return count;
    }
};

TEST_F(LinkStateTest, StartsEmpty) {
    LinkState fresh;
    for (int code = 0; code < LinkState::kTableSize; ++code) {
        const PendingEntry entry = fresh.Entry(code);
        EXPECT_EQ(entry.code, 0);
        EXPECT_FALSE(entry.pending);
        EXPECT_EQ(entry.time, 0);
    }
    EXPECT_FALSE(fresh.portOpen);
    EXPECT_FALSE(fresh.cycleBusy);
}

TEST_F(LinkStateTest, SilentBoardLeavesEighteenEntriesTimedFromTheirFirstSend) {
    std::map<int, std::int64_t> firstSend;
    for (const CycleRequest& request : CycleRequests()) {
        // The map's emplace ignores a code it already holds, so a repeated code keeps the time of
        // its first send.
        firstSend.emplace(request.code, now);
        link.MarkSent(request.code);
        ++now;  // a second per request makes a repeat's time distinguishable
    }
    // The cycle has 33 requests, but 0x23 comes twice, 0x48 six times and 0x49 ten times: 33 - 1 -
    // 5 - 9 = 18 codes.
    EXPECT_EQ(PendingCount(), 18);
    ASSERT_EQ(firstSend.size(), 18u);
    for (auto [code, time] : firstSend) {
        const PendingEntry entry = link.Entry(code);
        EXPECT_TRUE(entry.pending) << code;
        EXPECT_EQ(entry.code, code);
        EXPECT_EQ(entry.time, time) << code;
    }
}

TEST_F(LinkStateTest, OnlyTheAnsweredCodeLeavesThePendingSet) {
    for (const CycleRequest& request : CycleRequests()) {
        link.MarkSent(request.code);
    }
    // Moves the clock so that the answer's time differs from every send time; the answer
    // overwrites the entry's time.
    now += 5;
    link.MarkAnswered(0x21);
    const PendingEntry answered = link.Entry(0x21);
    EXPECT_FALSE(answered.pending);
    EXPECT_EQ(answered.code, 0x21);
    EXPECT_EQ(answered.time, now);
    EXPECT_EQ(PendingCount(), 17);
    for (std::uint8_t code : DistinctCycleCodes()) {
        if (code != 0x21) {
            EXPECT_TRUE(link.Entry(code).pending) << int{code};
        }
    }
}

TEST_F(LinkStateTest, AnswerToANeverSentCodeFillsItsEntry) {
    link.MarkAnswered(0x55);
    const PendingEntry entry = link.Entry(0x55);
    EXPECT_EQ(entry.code, 0x55);
    EXPECT_FALSE(entry.pending);
    EXPECT_EQ(entry.time, now);
}

TEST_F(LinkStateTest, CodesAbove200HaveNoEntry) {
    // A negative code is refused in the same way as one past the end of the table.
    for (int code : {201, 255, 1000, -1}) {
        link.MarkSent(code);
        link.MarkAnswered(code);
    }
    EXPECT_EQ(PendingCount(), 0);
    for (int code = 0; code < LinkState::kTableSize; ++code) {
        EXPECT_EQ(link.Entry(code).code, 0) << code;
        EXPECT_EQ(link.Entry(code).time, 0) << code;
    }
    // 200 is the last code with an entry.
    link.MarkSent(200);
    EXPECT_TRUE(link.Entry(200).pending);
    EXPECT_EQ(link.Entry(201).code, 0);
}

TEST_F(LinkStateTest, ClearPendingKeepsTimesAndTheNextSendTakesANewOne) {
    const std::int64_t first = now;
    link.MarkSent(0x23);
    now += 10;
    // Clearing resets the code to 0 along with the flag; only the time outlives it.
    link.ClearPending();
    const PendingEntry cleared = link.Entry(0x23);
    EXPECT_FALSE(cleared.pending);
    EXPECT_EQ(cleared.code, 0);
    EXPECT_EQ(cleared.time, first);
    EXPECT_EQ(PendingCount(), 0);

    // The entry is no longer pending, so the kept time does not count as a first send: the time
    // goes from first to first + 10.
    link.MarkSent(0x23);
    EXPECT_EQ(link.Entry(0x23).time, now);
    EXPECT_TRUE(link.Entry(0x23).pending);
}

TEST_F(LinkStateTest, RepeatedSendAfterAnAnswerTakesANewTime) {
    link.MarkSent(0x48);
    now += 2;
    // Still pending, so this second send must leave the earlier time in place.
    link.MarkSent(0x48);
    EXPECT_EQ(link.Entry(0x48).time, now - 2);
    link.MarkAnswered(0x48);
    now += 2;
    link.MarkSent(0x48);
    EXPECT_EQ(link.Entry(0x48).time, now);
}

TEST_F(LinkStateTest, StaleCountFollowsAgeAndClock) {
    link.MarkSent(0x08);
    link.MarkSent(0x09);
    // Two seconds is still within the limit; the next second makes both requests stale.
    now += 2;
    EXPECT_EQ(link.CountStaleRequests(), 0);
    now += 1;  // three seconds: stale
    EXPECT_EQ(link.CountStaleRequests(), 2);
    link.MarkAnswered(0x08);
    EXPECT_EQ(link.CountStaleRequests(), 1);
    // A clock set back past the send time makes no entry stale.
    now -= 100;
    // Only 0x09 is still pending, and its send time now lies 97 seconds ahead of the clock, which
    // gives a negative age.
    EXPECT_EQ(link.CountStaleRequests(), 0);
}

TEST_F(LinkStateTest, MoreThanTenStaleRequestsIsATimeOut) {
    for (int code = 1; code <= 10; ++code) {
        link.MarkSent(code);
    }
    now += 3;
    EXPECT_EQ(link.CountStaleRequests(), 10);
    EXPECT_FALSE(link.HasTimedOut());
    // Eleven requests are now pending, but only ten are three seconds old, so the count stays at
    // the limit and does not pass it.
    link.MarkSent(11);  // fresh: not yet stale
    EXPECT_FALSE(link.HasTimedOut());
    // Code 11 reaches three seconds and the others six, which makes eleven stale requests.
    now += 3;
    EXPECT_TRUE(link.HasTimedOut());
}

TEST_F(LinkStateTest, SystemClockIsTheDefault) {
    LinkState real;
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const std::int64_t got = real.Now();
    const auto after = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // Both bounds are inclusive because the three readings usually fall within the same whole
    // second.
    EXPECT_GE(got, before);
    EXPECT_LE(got, after);
}

}  // namespace
}  // namespace bms
