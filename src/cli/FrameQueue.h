#pragma once

// Frames from a port's reader thread to the thread that decodes them. Bounded, so a board
// that floods the line cannot make it grow without end. A full queue holds the reader back
// until the decoder makes room, so the line's own flow control slows the board and the
// answers behind a flood are not lost; frames are dropped only once the queue is closed or
// when no room comes for kFullWait.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

namespace bms::cli {

class FrameQueue {
public:
    static constexpr std::size_t kMaxFrames = 4096;
    static constexpr std::chrono::milliseconds kFullWait{2000};

    void Push(std::span<const std::uint8_t> frame);
    // A frame, or false once the deadline has passed with none queued, at once when the
    // queue is closed and empty, or when Wake was called since the last PopUntil.
    bool PopUntil(std::chrono::steady_clock::time_point deadline, std::vector<std::uint8_t>& frame);
    // Lets the waiting PopUntil, or the next one, return at once: something else it waits
    // for has happened.
    void Wake();
    // Nothing more will be queued: a waiting Push gives up, later ones drop at once, and a
    // waiting PopUntil returns once the queue is empty.
    void Close();
    std::uint64_t Dropped() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<std::vector<std::uint8_t>> frames_;
    std::uint64_t dropped_ = 0;
    bool closed_ = false;
    bool woken_ = false;
};

}  // namespace bms::cli
