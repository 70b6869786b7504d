#pragma once

// The history file as the publisher's outbox: the readings a publishing watch recorded, until
// the broker acknowledged them. The publisher calls it from its own thread, so it keeps a
// connection of its own to the file (write-ahead log: it reads beside the watch's writes).

#include <cstdint>
#include <mutex>
#include <string>

#include "history/HistoryStore.h"
#include "history/Reading.h"
#include "mqtt/Outbox.h"
#include "mqtt/PackInfo.h"

namespace bms::watch {

// What the publisher needs of a reading: its pack, with texts in UTF-8, and its JSON.
mqtt::PackInfo PackOf(const history::Reading& reading);
mqtt::OutboxItem OutboxItemOf(const history::Reading& reading);

class StoreOutbox final : public mqtt::Outbox {
public:
    // store: a connection of its own to the watch's history file.
    explicit StoreOutbox(history::HistoryStore store);

    mqtt::OutboxBatch Unpublished(std::int64_t afterId, std::size_t limit) override;
    std::string MarkPublished(std::int64_t id) override;

private:
    std::mutex mutex_;
    history::HistoryStore store_;
};

}  // namespace bms::watch
