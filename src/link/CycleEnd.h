#pragma once

// Where one read cycle ends, decided in one place for the window, bms-cli and the history.
// A cycle ends at the first of: every distinct command code answered since its first
// request, the code of the last request answered once it was going out (a frame of that
// code that came earlier, unasked, is not its answer); kAnswerWait after its last request; the
// start of the next cycle; the end of the link. Answers are counted per cycle here, apart
// from the link's pending table, which the watchdog keeps reading as before.

#include <bitset>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace bms {

enum class CycleEndReason {
    AllAnswered,  // every code of the cycle answered
    AnswerWait,   // kAnswerWait passed after the last request
    NextCycle,    // a new cycle started first
    LinkEnded,    // the port was closed or lost first
};

struct CycleOutcome {
    std::uint64_t cycle = 0;  // the number Begin gave it
    CycleEndReason reason = CycleEndReason::AllAnswered;
    std::int64_t firstRequestTime = 0;     // seconds since 1970 UTC
    std::vector<std::uint8_t> answered;    // distinct codes, in cycle order
    std::vector<std::uint8_t> unanswered;  // distinct codes, in cycle order

    bool Complete() const { return unanswered.empty(); }
    bool WasAnswered(std::uint8_t code) const;
};

// Thread-safe: Begin, Poll and EndLink on the owner's thread, LastRequestSent on the cycle's
// worker, Answered on whichever thread decodes.
class CycleTracker {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds kAnswerWait{3000};

    explicit CycleTracker(std::chrono::milliseconds answerWait = kAnswerWait);

    // A cycle starts; firstRequestTime is the wall-clock time of its first request. A cycle
    // still running ends here (NextCycle) and is returned in previous. Returns the new
    // cycle's number, which its worker passes to LastRequestSent.
    std::uint64_t Begin(std::int64_t firstRequestTime,
                        std::optional<CycleOutcome>* previous = nullptr);
    // The last request of cycle `cycle` goes out at `at`: told just before it is written,
    // so that its answer can never be decoded first. Ignored for any cycle but the running
    // one.
    void LastRequestSent(std::uint64_t cycle, SteadyTime at);
    // A board answer with this command code was decoded.
    void Answered(std::uint8_t code);
    // The running cycle, if it has ended by now through its answers or the answer wait.
    std::optional<CycleOutcome> Poll(SteadyTime now);
    // The link ended: the running cycle, if any, ends with LinkEnded.
    std::optional<CycleOutcome> EndLink();

    bool Running() const;
    // When the running cycle ends at the latest by the answer wait; none before its last
    // request has gone out or while no cycle runs.
    std::optional<SteadyTime> AnswerDeadline() const;

private:
    CycleOutcome EndLocked(CycleEndReason reason);
    bool AllAnsweredLocked() const;

    const std::chrono::milliseconds answerWait_;
    mutable std::mutex mutex_;
    bool running_ = false;
    std::uint64_t cycle_ = 0;
    std::int64_t firstRequestTime_ = 0;
    std::optional<SteadyTime> lastRequestSent_;
    std::bitset<256> answered_;  // by command code; checked at every decoded frame
    bool lastCodeAnsweredAfterItsRequest_ = false;
};

}  // namespace bms
