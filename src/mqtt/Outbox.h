#pragma once

// The readings waiting to be published. The history store is the outbox of a watch that
// records; MemoryOutbox holds them for one that does not. An item leaves the outbox only
// when the broker acknowledged it, so what a crash or a shutdown leaves goes out next time.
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
    std::string json;  // the reading's JSON, published as it is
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
    // Empty when done, else why not; an id no longer held is no error.
    virtual std::string MarkPublished(std::int64_t id) = 0;
};

}  // namespace bms::mqtt
