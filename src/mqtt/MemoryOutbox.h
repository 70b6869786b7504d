#pragma once

// The outbox of a watch that keeps no history: readings wait in memory, up to a limit, and
// when it is full the oldest is dropped first. The watch tells the user how many were lost.

#include <cstdint>
#include <deque>
#include <mutex>

#include "mqtt/Outbox.h"

namespace bms::mqtt {

class MemoryOutbox final : public Outbox {
public:
    static constexpr std::size_t kDefaultCapacity = 10000;

    // Ids are given from firstId on, so that they can follow another outbox's.
    explicit MemoryOutbox(std::size_t capacity = kDefaultCapacity, std::int64_t firstId = 1);

    struct Added {
        std::int64_t id = 0;
        std::size_t dropped = 0;  // the oldest items this call pushed out
    };
    // item.id is assigned here.
    Added Add(OutboxItem item);

    OutboxBatch Unpublished(std::int64_t afterId, std::size_t limit) override;
    std::string MarkPublished(std::int64_t id) override;
    // Dropped: memory has no room to keep refused readings aside.
    Refusal MarkRefused(std::int64_t id, const std::string& reason) override;

    std::size_t Size() const;
    std::uint64_t DroppedTotal() const;

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<OutboxItem> items_;  // ids rising
    std::int64_t lastId_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace bms::mqtt
