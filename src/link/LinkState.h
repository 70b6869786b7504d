#pragma once

// What the link's threads share: two atomic flags and the pending-request table.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace bms {

struct PendingEntry {
    std::int64_t time = 0;  // seconds since 1970 UTC
    std::uint8_t code = 0;  // 0: the entry holds no request
    bool pending = false;
};

class LinkState {
public:
    static constexpr int kTableSize = 201;  // one entry per command code 0..200
    static constexpr int kStaleSeconds = 3;
    static constexpr int kStaleLimit = 10;  // more stale requests than this is a time-out

    using NowFunction = std::function<std::int64_t()>;

    // now gives the current time in whole seconds since 1970 UTC; the system clock by
    // default.
    explicit LinkState(NowFunction now = {});

    std::atomic<bool> portOpen{false};
    std::atomic<bool> cycleBusy{false};

    void MarkSent(int code);
    void MarkAnswered(int code);
    void ClearPending();

    // Requests unanswered for kStaleSeconds or more.
    int CountStaleRequests() const;
    // True once more than kStaleLimit requests are stale.
    bool HasTimedOut() const;

    PendingEntry Entry(int code) const;
    std::int64_t Now() const;

private:
    NowFunction now_;
    mutable std::mutex mutex_;
    std::array<PendingEntry, kTableSize> pendingTable_{};
};

}  // namespace bms
