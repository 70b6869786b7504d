/*
 * Follows one read cycle at a time and reports which of its codes were answered. Begin opens a
 * cycle, LastRequestSent and Answered record its progress, and Poll, EndLink or the next Begin
 * closes it through EndLocked. One mutex guards the changing state; the methods named Locked
 * expect it to be held already. Poll cannot end a cycle before LastRequestSent has been called for
 * it.
 */
#include "link/CycleEnd.h"

#include <algorithm>

#include "link/ReadCycle.h"

namespace bms {

bool CycleOutcome::WasAnswered(std::uint8_t code) const {
    return std::find(answered.begin(), answered.end(), code) != answered.end();
}

namespace {

// Looked up once and kept; back() requires the cycle to hold at least one request.
std::uint8_t LastRequestCode() {
    static const std::uint8_t code = CycleRequests().back().code;
    return code;
}

}  // namespace

CycleTracker::CycleTracker(std::chrono::milliseconds answerWait) : answerWait_(answerWait) {}

std::uint64_t CycleTracker::Begin(std::int64_t firstRequestTime,
                                  std::optional<CycleOutcome>* previous) {
    std::lock_guard lock(mutex_);
    if (running_) {
        // Has to come before the fields are set anew, since the outcome is built from the old
        // cycle's number, time and answers.
        CycleOutcome ended = EndLocked(CycleEndReason::NextCycle);
        if (previous != nullptr) {
            *previous = std::move(ended);
        }
    } else if (previous != nullptr) {
        previous->reset();
    }
    running_ = true;
    ++cycle_;
    firstRequestTime_ = firstRequestTime;
    lastRequestSent_.reset();
    answered_.reset();
    lastCodeAnsweredAfterItsRequest_ = false;
    return cycle_;
}

void CycleTracker::LastRequestSent(std::uint64_t cycle, SteadyTime at) {
    std::lock_guard lock(mutex_);
    // A worker reporting late for a cycle that has ended must not start the answer wait of its
    // successor.
    if (running_ && cycle == cycle_) {
        lastRequestSent_ = at;
        lastCodeAnsweredAfterItsRequest_ = false;
    }
}

void CycleTracker::Answered(std::uint8_t code) {
    std::lock_guard lock(mutex_);
    if (running_) {
        answered_.set(code);
        // An earlier frame of this code has set its bit as well, so only this flag holds back the
        // end.
        if (lastRequestSent_ && code == LastRequestCode()) {
            lastCodeAnsweredAfterItsRequest_ = true;
        }
    }
}

std::optional<CycleOutcome> CycleTracker::Poll(SteadyTime now) {
    std::lock_guard lock(mutex_);
    if (!running_ || !lastRequestSent_) {
        return std::nullopt;
    }
    // Checked before the time, so a fully answered cycle polled after its deadline still ends as
    // AllAnswered.
    if (AllAnsweredLocked()) {
        return EndLocked(CycleEndReason::AllAnswered);
    }
    if (now >= *lastRequestSent_ + answerWait_) {
        return EndLocked(CycleEndReason::AnswerWait);
    }
    return std::nullopt;
}

std::optional<CycleOutcome> CycleTracker::EndLink() {
    std::lock_guard lock(mutex_);
    if (!running_) {
        return std::nullopt;
    }
    return EndLocked(CycleEndReason::LinkEnded);
}

bool CycleTracker::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::optional<CycleTracker::SteadyTime> CycleTracker::AnswerDeadline() const {
    std::lock_guard lock(mutex_);
    if (!running_ || !lastRequestSent_) {
        return std::nullopt;
    }
    return *lastRequestSent_ + answerWait_;
}

namespace {

const std::vector<std::uint8_t>& CycleCodes() {
    static const std::vector<std::uint8_t> codes = DistinctCycleCodes();
    return codes;
}

const std::bitset<256>& CycleCodeSet() {
    static const std::bitset<256> set = [] {
        std::bitset<256> codes;
        for (const std::uint8_t code : CycleCodes()) {
            codes.set(code);
        }
        return codes;
    }();
    return set;
}

}  // namespace

bool CycleTracker::AllAnsweredLocked() const {
    // Answers with codes outside the cycle set bits too; the mask leaves them out of the
    // comparison.
    return lastCodeAnsweredAfterItsRequest_ && (answered_ & CycleCodeSet()) == CycleCodeSet();
}

CycleOutcome CycleTracker::EndLocked(CycleEndReason reason) {
    CycleOutcome outcome;
    outcome.cycle = cycle_;
    outcome.reason = reason;
    outcome.firstRequestTime = firstRequestTime_;
    for (const std::uint8_t code : CycleCodes()) {
        (answered_.test(code) ? outcome.answered : outcome.unanswered).push_back(code);
    }
    // From here a further Poll or EndLink returns nothing until the next Begin.
    running_ = false;
    lastRequestSent_.reset();
    answered_.reset();
    lastCodeAnsweredAfterItsRequest_ = false;
    return outcome;
}

}  // namespace bms
