#include "link/ReadCycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "link/CycleEnd.h"
#include "link/Frame.h"
#include "link/LinkState.h"

namespace bms {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Records every frame with the time it was handed over. onWrite runs on the worker thread
// after the frame is recorded, with no lock held, and receives the write's number (1-based).
class RecordingWriter : public FrameWriter {
public:
    struct Record {
        Bytes bytes;
        Clock::time_point at;
    };

    void Write(const std::uint8_t* bytes, std::size_t count) override {
        std::size_t number = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            writes_.push_back({Bytes(bytes, bytes + count), Clock::now()});
            number = writes_.size();
        }
        changed_.notify_all();
        if (onWrite) {
            onWrite(number);
        }
    }

    std::vector<Record> Writes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }

    bool WaitForWrites(std::size_t count, std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return writes_.size() >= count; });
    }

    std::function<void(std::size_t)> onWrite;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Record> writes_;
};

std::vector<Bytes> ExpectedFrames() {
    std::vector<Bytes> frames;
    for (const CycleRequest& request : CycleRequests()) {
        frames.push_back(BuildRequest(request.code, request.index));
    }
    return frames;
}

// Polls the owner-side query the way the window would, with a bound so a fault fails the test
// instead of hanging it.
bool WaitUntilIdle(const CycleRunner& runner, std::chrono::seconds limit = 20s) {
    const auto end = Clock::now() + limit;
    while (runner.AnyRunning()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class ReadCycleTest : public testing::Test {
protected:
    void SetUp() override { link.portOpen = true; }

    RecordingWriter writer;
    LinkState link;
};

TEST(CycleRequests, OrderOfTheSequence) {
    const std::vector<std::pair<int, int>> expected = {
        {0x23, 0}, {0x23, 0}, {0x22, 0},  {0x77, 0}, {0x24, 0}, {0x25, 0}, {0x60, 0},
        {0x09, 0}, {0x0A, 0}, {0x17, 0},  {0x10, 0}, {0x0F, 0}, {0x0D, 0}, {0x0C, 0},
        {0x08, 0}, {0x48, 0}, {0x48, 1},  {0x48, 2}, {0x48, 3}, {0x48, 4}, {0x48, 5},
        {0x49, 1}, {0x49, 2}, {0x49, 3},  {0x49, 4}, {0x49, 5}, {0x49, 6}, {0x49, 7},
        {0x49, 8}, {0x49, 9}, {0x49, 10}, {0x21, 0}, {0x7E, 0},
    };
    const auto& requests = CycleRequests();
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(requests[i].code, expected[i].first) << i;
        EXPECT_EQ(requests[i].index, expected[i].second) << i;
    }
    const std::vector<std::uint8_t> distinct = DistinctCycleCodes();
    EXPECT_EQ(distinct.size(), 18u);
    EXPECT_EQ(distinct.front(), 0x23);
    EXPECT_EQ(distinct.back(), 0x7E);
}

TEST(RequestSet, HoldsEachBuildableRequestOnceAndCoversTheCycle) {
    const std::vector<CycleRequest> set = RequestSet();
    ASSERT_EQ(set.size(), 32u);
    for (std::size_t i = 0; i < set.size(); ++i) {
        SCOPED_TRACE(testing::Message()
                     << "code " << int{set[i].code} << " index " << set[i].index);
        EXPECT_FALSE(BuildRequest(set[i].code, set[i].index).empty());
        for (std::size_t j = i + 1; j < set.size(); ++j) {
            EXPECT_FALSE(set[j].code == set[i].code && set[j].index == set[i].index) << j;
        }
    }
    for (const CycleRequest& request : CycleRequests()) {
        EXPECT_TRUE(std::any_of(set.begin(), set.end(),
                                [&](const CycleRequest& r) {
                                    return r.code == request.code && r.index == request.index;
                                }))
            << int{request.code} << " " << request.index;
    }
}

TEST_F(ReadCycleTest, SendsTheWholeSequenceInOrderAndMarksEachCode) {
    CycleRunner runner(writer, link, 5ms);
    runner.StartCycle();
    EXPECT_TRUE(runner.AnyRunning());
    ASSERT_TRUE(WaitUntilIdle(runner));

    const auto writes = writer.Writes();
    const auto expected = ExpectedFrames();
    ASSERT_EQ(writes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(writes[i].bytes, expected[i]) << "request " << i;
    }
    for (std::uint8_t code : DistinctCycleCodes()) {
        EXPECT_TRUE(link.Entry(code).pending) << int{code};
    }
}

TEST_F(ReadCycleTest, BeforeLastRequestRunsOnceJustBeforeTheLastWriteAndNotForAStoppedCycle) {
    std::atomic<int> calls{0};
    std::atomic<std::size_t> writesSeen{0};
    CycleRunner runner(writer, link, 1ms);
    runner.StartCycle([&] {
        writesSeen = writer.Writes().size();
        ++calls;
    });
    ASSERT_TRUE(WaitUntilIdle(runner));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(writesSeen.load(), CycleRequests().size() - 1);

    CycleRunner slow(writer, link, 20s);
    slow.StartCycle([&] { ++calls; });
    ASSERT_TRUE(writer.WaitForWrites(CycleRequests().size() + 1));
    slow.StopAndJoinAll();
    EXPECT_EQ(calls.load(), 1);
}

// A board on a fast line can answer, and the answer be decoded, before the worker runs again
// after handing the frame over: that answer must still count.
TEST_F(ReadCycleTest, AnswerDecodedBeforeTheWriteReturnsStillCounts) {
    writer.onWrite = [this](std::size_t number) {
        link.MarkAnswered(CycleRequests()[number - 1].code);
    };
    CycleRunner runner(writer, link, 1ms);
    runner.StartCycle();
    ASSERT_TRUE(WaitUntilIdle(runner));
    for (std::uint8_t code : DistinctCycleCodes()) {
        EXPECT_FALSE(link.Entry(code).pending) << int{code};
    }
}

// The same for the cycle's end: a cycle whose every answer, the last included, is decoded
// before the worker runs again ends with all answered, not after the answer wait.
TEST_F(ReadCycleTest, LastAnswerDecodedBeforeTheWriteReturnsEndsTheCycle) {
    CycleTracker tracker;
    writer.onWrite = [&tracker](std::size_t number) {
        tracker.Answered(CycleRequests()[number - 1].code);
    };
    CycleRunner runner(writer, link, 1ms);
    const std::uint64_t cycle = tracker.Begin(0);
    runner.StartCycle([&tracker, cycle] { tracker.LastRequestSent(cycle, Clock::now()); });
    ASSERT_TRUE(WaitUntilIdle(runner));
    const std::optional<CycleOutcome> outcome = tracker.Poll(Clock::now());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->reason, CycleEndReason::AllAnswered);
    EXPECT_TRUE(outcome->Complete());
}

TEST_F(ReadCycleTest, ClosedPortWritesNothing) {
    link.portOpen = false;
    CycleRunner runner(writer, link, 5ms);
    runner.StartCycle();
    ASSERT_TRUE(WaitUntilIdle(runner));
    EXPECT_TRUE(writer.Writes().empty());
    EXPECT_FALSE(link.Entry(0x23).pending);
}

TEST_F(ReadCycleTest, StopDuringARequestEndsBeforeTheNextWithoutWaitingOutTheSpacing) {
    // The spacing is long enough that a worker that slept through it would fail the bound.
    CycleRunner runner(writer, link, 20s);
    std::mutex gateMutex;
    std::condition_variable gate;
    bool released = false;
    writer.onWrite = [&](std::size_t) {
        std::unique_lock<std::mutex> lock(gateMutex);
        gate.wait(lock, [&] { return released; });
    };
    runner.StartCycle();
    ASSERT_TRUE(writer.WaitForWrites(1));
    runner.StopCycle();
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        released = true;
    }
    gate.notify_all();
    const auto before = Clock::now();
    ASSERT_TRUE(WaitUntilIdle(runner, 10s));
    EXPECT_LT(Clock::now() - before, 10s);
    EXPECT_EQ(writer.Writes().size(), 1u);
    // The request that was under way is still marked as sent.
    EXPECT_TRUE(link.Entry(0x23).pending);
}

TEST_F(ReadCycleTest, PortClosedMidCycleStopsWriting) {
    writer.onWrite = [&](std::size_t number) {
        if (number == 3) {
            link.portOpen = false;
        }
    };
    CycleRunner runner(writer, link, 5ms);
    runner.StartCycle();
    ASSERT_TRUE(WaitUntilIdle(runner));
    const auto writes = writer.Writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[2].bytes, BuildRequest(0x22, 0));
    EXPECT_TRUE(link.Entry(0x22).pending);
    EXPECT_FALSE(link.Entry(0x77).pending);
}

TEST_F(ReadCycleTest, OverlappingCyclesBothComplete) {
    CycleRunner runner(writer, link, 5ms);
    runner.StartCycle();
    ASSERT_TRUE(writer.WaitForWrites(2));
    runner.StartCycle();
    ASSERT_TRUE(WaitUntilIdle(runner));

    const auto writes = writer.Writes();
    ASSERT_EQ(writes.size(), 66u);
    std::map<Bytes, int> seen;
    for (const auto& write : writes) {
        ++seen[write.bytes];
    }
    std::map<Bytes, int> wanted;
    for (const Bytes& frame : ExpectedFrames()) {
        wanted[frame] += 2;
    }
    EXPECT_EQ(seen, wanted);
    // A third cycle after both have ended reaps them and runs normally.
    runner.StartCycle();
    ASSERT_TRUE(WaitUntilIdle(runner));
    EXPECT_EQ(writer.Writes().size(), 99u);
}

TEST_F(ReadCycleTest, StopAndJoinAllReturnsPromptlyWithWorkersMidCycle) {
    const auto before = Clock::now();
    {
        CycleRunner runner(writer, link, 20s);
        runner.StartCycle();
        runner.StartCycle();
        ASSERT_TRUE(writer.WaitForWrites(2));
        runner.StopAndJoinAll();
        EXPECT_FALSE(runner.AnyRunning());
        EXPECT_EQ(writer.Writes().size(), 2u);
        // The runner stays usable after a full stop.
        runner.StartCycle();
        ASSERT_TRUE(writer.WaitForWrites(3));
    }  // the destructor stops and joins the third
    EXPECT_LT(Clock::now() - before, 15s);
    EXPECT_EQ(writer.Writes().size(), 3u);
}

// The pause follows each write, so no late wake-up on a busy machine brings two requests
// closer than the spacing.
TEST_F(ReadCycleTest, RealSpacingKeepsEveryRequestApart) {
    CycleRunner runner(writer, link);
    const auto start = Clock::now();
    runner.StartCycle();
    ASSERT_TRUE(WaitUntilIdle(runner));
    const auto whole = Clock::now() - start;

    const auto writes = writer.Writes();
    ASSERT_EQ(writes.size(), 33u);
    for (std::size_t i = 1; i < writes.size(); ++i) {
        EXPECT_GE(writes[i].at - writes[i - 1].at, CycleRunner::kRequestSpacing)
            << "gap before request " << i;
    }
    // 33 pauses of 50 ms, the last included; twice that would be a wrong spacing.
    EXPECT_GE(whole, 33 * CycleRunner::kRequestSpacing);
    EXPECT_LT(whole, 66 * CycleRunner::kRequestSpacing);
}

}  // namespace
}  // namespace bms
