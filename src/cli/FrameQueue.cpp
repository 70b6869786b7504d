/*
 * Passes frames between threads through one deque guarded by one mutex. Push waits on room_ and
 * signals ready_, PopUntil does the reverse, and Close signals both so that neither side sleeps
 * on. Signals go out after the lock is released, so a woken thread need not wait for it.
 */
#include "cli/FrameQueue.h"

namespace bms::cli {

void FrameQueue::Push(std::span<const std::uint8_t> frame) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool room = room_.wait_for(lock, kFullWait,
                                         [this] { return closed_ || frames_.size() < kMaxFrames; });
        // Close also ends the wait with room true, so closed_ is tested again.
        if (!room || closed_) {
            ++dropped_;
            return;
        }
        frames_.emplace_back(frame.begin(), frame.end());
    }
    ready_.notify_one();
}

bool FrameQueue::PopUntil(std::chrono::steady_clock::time_point deadline,
                          std::vector<std::uint8_t>& frame) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait_until(lock, deadline, [this] { return closed_ || woken_ || !frames_.empty(); });
        // Cleared even when a frame is returned, so the caller cannot count on a later false to
        // learn of the Wake.
        woken_ = false;
        // Tests the queue, not closed_: frames queued before Close still come out.
        if (frames_.empty()) {
            return false;
        }
        frame = std::move(frames_.front());
        frames_.pop_front();
    }
    room_.notify_one();
    return true;
}

void FrameQueue::Wake() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
    }
    ready_.notify_all();
}

void FrameQueue::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    room_.notify_all();
    ready_.notify_all();
}

std::uint64_t FrameQueue::Dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

}  // namespace bms::cli
