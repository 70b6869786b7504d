#include "link/LinkState.h"

#include <chrono>
#include <utility>

namespace bms {

namespace {

bool HasEntry(int code) {
    return code >= 0 && code < LinkState::kTableSize;
}

}  // namespace

LinkState::LinkState(NowFunction now) : now_(std::move(now)) {}

std::int64_t LinkState::Now() const {
    if (now_) {
        return now_();
    }
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void LinkState::MarkSent(int code) {
    if (!HasEntry(code)) {
        return;
    }
    const std::int64_t now = Now();
    std::lock_guard<std::mutex> lock(mutex_);
    PendingEntry& entry = pendingTable_[static_cast<std::size_t>(code)];
    // A repeated send keeps the time of the first unanswered one, so a board that never
    // answers a code is seen as stale however often the code is asked again.
    if (!(entry.code != 0 && entry.pending)) {
        entry.time = now;
    }
    entry.pending = true;
    entry.code = static_cast<std::uint8_t>(code);
}

void LinkState::MarkAnswered(int code) {
    if (!HasEntry(code)) {
        return;
    }
    const std::int64_t now = Now();
    std::lock_guard<std::mutex> lock(mutex_);
    PendingEntry& entry = pendingTable_[static_cast<std::size_t>(code)];
    entry.time = now;
    entry.pending = false;
    entry.code = static_cast<std::uint8_t>(code);
}

void LinkState::ClearPending() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (PendingEntry& entry : pendingTable_) {
        entry.code = 0;
        entry.pending = false;
    }
}

int LinkState::CountStaleRequests() const {
    const std::int64_t now = Now();
    std::lock_guard<std::mutex> lock(mutex_);
    int count = 0;
    for (const PendingEntry& entry : pendingTable_) {
        // A clock set back makes the difference negative; that is not staleness.
        if (entry.code != 0 && entry.pending && now - entry.time >= kStaleSeconds) {
            ++count;
        }
    }
    return count;
}

bool LinkState::HasTimedOut() const {
    return CountStaleRequests() > kStaleLimit;
}

PendingEntry LinkState::Entry(int code) const {
    if (!HasEntry(code)) {
        return {};
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return pendingTable_[static_cast<std::size_t>(code)];
}

}  // namespace bms
