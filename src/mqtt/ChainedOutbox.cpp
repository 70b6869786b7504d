/*
 * Splits one outbox's work between two by comparing ids with a fixed boundary. Marks go to the
 * outbox whose range holds the id, reads drain the first before topping up from the second, and a
 * flush reaches both.
 */
#include "mqtt/ChainedOutbox.h"

#include <algorithm>
#include <iterator>

namespace bms::mqtt {

ChainedOutbox::ChainedOutbox(Outbox& first, Outbox& second, std::int64_t secondFrom)
    : first_(first), second_(second), secondFrom_(secondFrom) {}

OutboxBatch ChainedOutbox::Unpublished(std::int64_t afterId, std::size_t limit) {
    OutboxBatch batch;
    if (afterId < secondFrom_) {
        batch = first_.Unpublished(afterId, limit);
        if (!batch.error.empty()) {
            return batch;
        }
    }
    if (batch.items.size() >= limit) {
        return batch;
    }
    // With secondFrom_ 100, afterId 40, limit 10 and 4 items from the first, the second is asked
    // for 6 after id 99.
    OutboxBatch more =
        second_.Unpublished(std::max(afterId, secondFrom_ - 1), limit - batch.items.size());
    // The second's error is returned only when there are no items to hand over.
    if (!more.error.empty()) {
        return batch.items.empty() ? more : batch;
    }
    batch.items.insert(batch.items.end(), std::make_move_iterator(more.items.begin()),
                       std::make_move_iterator(more.items.end()));
    return batch;
}

std::string ChainedOutbox::MarkPublished(std::int64_t id) {
    return id >= secondFrom_ ? second_.MarkPublished(id) : first_.MarkPublished(id);
}

Outbox::Refusal ChainedOutbox::MarkRefused(std::int64_t id, const std::string& reason) {
    return id >= secondFrom_ ? second_.MarkRefused(id, reason) : first_.MarkRefused(id, reason);
}

// Both are flushed even if the first fails; its error then wins.
std::string ChainedOutbox::Flush(bool force) {
    std::string error = first_.Flush(force);
    std::string second = second_.Flush(force);
    return error.empty() ? second : error;
}

}  // namespace bms::mqtt
