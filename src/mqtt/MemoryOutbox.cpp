/*
 * Holds waiting readings in a deque behind one mutex: Add appends under the next id, Unpublished
 * copies items out without removing them, and the Mark methods erase them, so the ids stay in
 * rising order for the binary search.
 */
#include "mqtt/MemoryOutbox.h"

#include <algorithm>

namespace bms::mqtt {

namespace {

// The caller must hold the mutex. With ids 3, 5 and 7, an id of 5 finds item 7.
auto FirstAbove(std::deque<OutboxItem>& items, std::int64_t id) {
    return std::upper_bound(
        items.begin(), items.end(), id,
        [](std::int64_t value, const OutboxItem& item) { return value < item.id; });
}

}  // namespace

// At least 1, since with a capacity of 0 the loop in Add would pop from an empty deque.
MemoryOutbox::MemoryOutbox(std::size_t capacity, std::int64_t firstId)
    : capacity_(std::max<std::size_t>(capacity, 1)), lastId_(firstId - 1) {}

MemoryOutbox::Added MemoryOutbox::Add(OutboxItem item) {
    std::lock_guard lock(mutex_);
    Added added;
    while (items_.size() >= capacity_) {
        items_.pop_front();
        ++added.dropped;
    }
    dropped_ += added.dropped;
    item.id = ++lastId_;
    added.id = item.id;
    items_.push_back(std::move(item));
    return added;
}

OutboxBatch MemoryOutbox::Unpublished(std::int64_t afterId, std::size_t limit) {
    std::lock_guard lock(mutex_);
    OutboxBatch batch;
    for (auto it = FirstAbove(items_, afterId); it != items_.end() && batch.items.size() < limit;
         ++it) {
        batch.items.push_back(*it);
    }
    return batch;
}

// An id that Add has pushed out in the meantime is simply not found, and nothing changes.
std::string MemoryOutbox::MarkPublished(std::int64_t id) {
    std::lock_guard lock(mutex_);
    const auto it = FirstAbove(items_, id - 1);
    if (it != items_.end() && it->id == id) {
        items_.erase(it);
    }
    return {};
}

// Takes no lock itself: MarkPublished does, and the mutex is not recursive.
Outbox::Refusal MemoryOutbox::MarkRefused(std::int64_t id, const std::string& /*reason*/) {
    MarkPublished(id);
    return {};
}

std::size_t MemoryOutbox::Size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::uint64_t MemoryOutbox::DroppedTotal() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

}  // namespace bms::mqtt
