#pragma once

// Two outboxes read as one: every item of the first, then those of the second, whose ids all
// lie at or above `secondFrom` (and the first's below it). A watch whose history file stops
// taking readings holds the rest in memory this way, behind what the file still holds.

#include <cstdint>
#include <string>

#include "mqtt/Outbox.h"

namespace bms::mqtt {

class ChainedOutbox final : public Outbox {
public:
    ChainedOutbox(Outbox& first, Outbox& second, std::int64_t secondFrom);

    // The second's items come only after the first had none left to give: while the first
    // cannot be read, its error is returned and the second waits, so the order holds.
    OutboxBatch Unpublished(std::int64_t afterId, std::size_t limit) override;
    std::string MarkPublished(std::int64_t id) override;
    Refusal MarkRefused(std::int64_t id, const std::string& reason) override;
    std::string Flush(bool force) override;

private:
    Outbox& first_;
    Outbox& second_;
    const std::int64_t secondFrom_;
};

}  // namespace bms::mqtt
