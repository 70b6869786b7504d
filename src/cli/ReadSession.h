#pragma once

// One read of the board outside the window: the frames the reader thread assembles are
// queued and decoded on the caller's thread, so the record is only ever touched there.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "data/BatteryData.h"
#include "data/Clock.h"
#include "link/FrameAssembler.h"
#include "link/LinkState.h"

namespace bms::cli {

// Frames from the reader thread to the decoding thread. Bounded, so a board that floods
// the line cannot make it grow without end. A full queue holds the reader back until the
// decoder makes room, so the line's own flow control slows the board and the answers
// behind a flood are not lost; frames are dropped only once the queue is closed or when
// no room comes for kFullWait.
class FrameQueue {
public:
    static constexpr std::size_t kMaxFrames = 4096;
    static constexpr std::chrono::milliseconds kFullWait{2000};

    void Push(std::span<const std::uint8_t> frame);
    // A frame, or false once the deadline has passed with none queued.
    bool PopUntil(std::chrono::steady_clock::time_point deadline, std::vector<std::uint8_t>& frame);
    // Nothing will be popped any more: a waiting Push gives up, later ones drop at once.
    void Close();
    std::uint64_t Dropped() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<std::vector<std::uint8_t>> frames_;
    std::uint64_t dropped_ = 0;
    bool closed_ = false;
};

enum class ReadOutcome {
    Completed,   // every code answered, or at most kStaleLimit codes left unanswered
    PortFailed,  // "Serial ports open failure."
    TimedOut,    // "Connection timed out."
};

struct ReadTimings {
    // How long answers are awaited after the last request has gone out.
    std::chrono::milliseconds answerWait{3000};
    // Close pause of the port: nothing else waits for the reader here, so it can be short.
    int closePauseMs = 100;
};

class ReadSession {
public:
    explicit ReadSession(const Clock& clock);

    // Opens the port, runs one read cycle (the 33 requests once, nothing sent again) and
    // decodes answers until every code of the cycle has been answered or answerWait has
    // passed after the last request. The port is closed before it returns.
    ReadOutcome ReadFromPort(const std::string& port, const ReadTimings& timings = {});

    // Bytes as a board sent them, taken as the answers of one read cycle.
    void DecodeBytes(std::span<const std::uint8_t> bytes);

    const CBatteryData& Record() const { return record_; }
    // The cycle's command codes whose last request has no answer, in cycle order.
    std::vector<std::uint8_t> UnansweredCodes() const;
    // Why the port could not be opened, when ReadFromPort gave PortFailed.
    const std::string& PortError() const { return portError_; }

private:
    bool EveryCodeAnswered() const;
    void Decode(std::span<const std::uint8_t> frame);

    const Clock& clock_;
    CBatteryData record_;
    LinkState link_;
    std::string portError_;
};

// "No answer for command codes: 0x48 0x7E"
std::string UnansweredMessage(const std::vector<std::uint8_t>& codes);

}  // namespace bms::cli
