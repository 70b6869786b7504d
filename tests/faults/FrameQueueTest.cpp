// The queue between bms-cli's port reader and its decoder, under a flood: a full queue
// holds the reader back instead of dropping the frames behind it, and closing releases it.

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "cli/FrameQueue.h"

namespace bms::cli {
namespace {

std::vector<std::uint8_t> Frame(std::size_t n) {
    return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
}

TEST(FrameQueueUnderFlood, AFullQueueWaitsForRoomAndLosesNothing) {
    FrameQueue queue;
    for (std::size_t n = 0; n < FrameQueue::kMaxFrames; ++n) {
        queue.Push(Frame(n));
    }
    // The answer that comes right behind a flood.
    std::thread reader([&] { queue.Push(Frame(FrameQueue::kMaxFrames)); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::uint8_t> frame;
    for (std::size_t n = 0; n <= FrameQueue::kMaxFrames; ++n) {
        ASSERT_TRUE(queue.PopUntil(deadline, frame)) << n;
        EXPECT_EQ(frame, Frame(n));
    }
    reader.join();
    EXPECT_EQ(queue.Dropped(), 0u);
}

TEST(FrameQueueUnderFlood, ClosingReleasesAWaitingReaderAndDropsTheRest) {
    FrameQueue queue;
    for (std::size_t n = 0; n < FrameQueue::kMaxFrames; ++n) {
        queue.Push(Frame(n));
    }
    std::thread reader([&] { queue.Push(Frame(FrameQueue::kMaxFrames)); });
    queue.Close();
    reader.join();
    queue.Push(Frame(0));
    EXPECT_EQ(queue.Dropped(), 2u);
    // What was queued before is still there to decode.
    std::vector<std::uint8_t> frame;
    ASSERT_TRUE(queue.PopUntil(std::chrono::steady_clock::now(), frame));
    EXPECT_EQ(frame, Frame(0));
}

// The decoder also waits for the sender's last request: a wake, before or during the wait,
// ends one wait without a frame, and takes no frame with it.
TEST(FrameQueueWake, EndsOneWaitAndKeepsTheFrames) {
    FrameQueue queue;
    const auto far = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    std::vector<std::uint8_t> frame;
    queue.Wake();
    EXPECT_FALSE(queue.PopUntil(far, frame));

    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        queue.Wake();
    });
    EXPECT_FALSE(queue.PopUntil(far, frame));
    sender.join();

    queue.Push(Frame(7));
    queue.Wake();
    ASSERT_TRUE(queue.PopUntil(far, frame));
    EXPECT_EQ(frame, Frame(7));
    // The wake is used up: an empty queue waits until its deadline again.
    EXPECT_FALSE(
        queue.PopUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(20), frame));
}

}  // namespace
}  // namespace bms::cli
