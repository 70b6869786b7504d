#include "watch/StoreOutbox.h"

#include <utility>

#include "data/Text.h"
#include "history/ReadingJson.h"

namespace bms::watch {

namespace {

std::string Utf8(const std::optional<std::string>& latin1) {
    return latin1 ? Latin1ToUtf8(*latin1) : std::string();
}

}  // namespace

mqtt::PackInfo PackOf(const history::Reading& reading) {
    mqtt::PackInfo pack;
    pack.port = reading.port;
    pack.serialNumber = Utf8(reading.serialNumber);
    pack.deviceName = Utf8(reading.deviceName);
    pack.boardDate = reading.boardDate.value_or(std::string());
    return pack;
}

mqtt::OutboxItem OutboxItemOf(const history::Reading& reading) {
    mqtt::OutboxItem item;
    item.id = reading.id;
    item.pack = PackOf(reading);
    item.json = history::ReadingToJson(reading);
    return item;
}

StoreOutbox::StoreOutbox(history::HistoryStore store) : store_(std::move(store)) {}

mqtt::OutboxBatch StoreOutbox::Unpublished(std::int64_t afterId, std::size_t limit) {
    mqtt::OutboxBatch batch;
    const std::lock_guard lock(mutex_);
    auto readings = store_.Unpublished(afterId, limit);
    if (!readings) {
        batch.error = "The history file cannot be read: " + readings.error();
        return batch;
    }
    batch.items.reserve(readings->size());
    for (const history::Reading& reading : *readings) {
        batch.items.push_back(OutboxItemOf(reading));
    }
    return batch;
}

std::string StoreOutbox::MarkPublished(std::int64_t id) {
    const std::lock_guard lock(mutex_);
    const history::Status status = store_.MarkPublished(id);
    return status ? std::string() : "The history file cannot be written: " + status.error();
}

}  // namespace bms::watch
