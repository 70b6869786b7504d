#pragma once

// The readings waiting to be published. The history store is the outbox of a watch that
// records; MemoryOutbox holds them for one that does not. An item leaves the outbox only
// when the broker acknowledged it (or refused it for good), so what a crash or a shutdown
// leaves goes out next time. An outbox may write acknowledgements in batches: one that
// crashes before its batch is written sends those readings again (at least once).
//
// The publisher calls Unpublished and MarkPublished on its own thread while the watch's
// thread adds items: an implementation guards itself.

#include <cstdint>
#include <string>
#include <vector>

#include "mqtt/PackInfo.h"

namespace bms::mqtt {

struct OutboxItem {
    std::int64_t id = 0;  // rises in the order the readings were taken
    PackInfo pack;
    std::string json;       // the reading's JSON, published as it is
    std::int64_t time = 0;  // the reading's time, seconds since 1970 UTC; 0: not known
};

struct OutboxBatch {
    std::vector<OutboxItem> items;
    std::string error;  // empty when the outbox could be read
};

class Outbox {
public:
    virtual ~Outbox() = default;

    // Up to limit unpublished items whose id is above afterId, oldest first.
    virtual OutboxBatch Unpublished(std::int64_t afterId, std::size_t limit) = 0;
    // Empty when done, else why not; an id no longer held is no error. An outbox that
    // writes in batches leaves the item out of Unpublished from here on.
    virtual std::string MarkPublished(std::int64_t id) = 0;

    struct Refusal {
        bool kept = false;  // kept aside where `bms-cli mqtt retry-refused` finds it
        std::string error;  // empty when done
    };
    // The broker refused the item for good (reason: its text, for the user): it leaves the
    // outbox, kept aside where the outbox can keep it, else dropped.
    virtual Refusal MarkRefused(std::int64_t id, const std::string& reason) = 0;

    // Writes the acknowledgements held for a batch once they are due, or now with force.
    // Empty when done, else why not.
    virtual std::string Flush(bool /*force*/) { return {}; }
};

}  // namespace bms::mqtt
