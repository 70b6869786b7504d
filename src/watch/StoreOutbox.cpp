/*
 * Feeds the publisher unpublished readings from the history store and gathers acknowledged ids in
 * memory until the file has them. MarkPublished queues an id; Flush hands the queue to the writer
 * or, without one, marks the ids in the store itself. An id leaves acknowledged_ only when Written
 * reports it or the store has taken it, and until then Unpublished skips it. One mutex guards the
 * store and both lists, as Written may come from another thread than the publisher's.
 */
#include "watch/StoreOutbox.h"

#include <algorithm>
#include <unordered_set>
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
    item.time = reading.time;
    return item;
}

StoreOutbox::StoreOutbox(history::HistoryStore store, std::chrono::milliseconds batchInterval)
    : batchInterval_(batchInterval), store_(std::move(store)) {}

mqtt::OutboxBatch StoreOutbox::Unpublished(std::int64_t afterId, std::size_t limit) {
    mqtt::OutboxBatch batch;
    const std::lock_guard lock(mutex_);
    // Asked for as many more as wait to be written, so that leaving those out still fills
    // the batch: a short batch tells the publisher the outbox is empty.
    auto readings = store_.Unpublished(afterId, limit + acknowledged_.size());
    if (!readings) {
        batch.error = "The history file cannot be read: " + readings.error();
        return batch;
    }
    batch.items.reserve(std::min(readings->size(), limit));
    for (const history::Reading& reading : *readings) {
        // With limit 10 and 3 acknowledged ids, up to 13 readings are asked for; if none of the 3
        // is among them, the loop stops at 10 and leaves the rest to a later call.
        if (batch.items.size() >= limit) {
            break;
        }
        if (std::find(acknowledged_.begin(), acknowledged_.end(), reading.id) !=
            acknowledged_.end()) {
            continue;
        }
        batch.items.push_back(OutboxItemOf(reading));
    }
    return batch;
}

std::string StoreOutbox::MarkPublished(std::int64_t id) {
    const std::lock_guard lock(mutex_);
    // The interval runs from the first id of a batch, so a steady stream of acknowledgements
    // cannot keep putting the write off.
    if (acknowledged_.empty()) {
        firstPending_ = std::chrono::steady_clock::now();
    }
    acknowledged_.push_back(id);
    if (writer_) {
        toHandOver_.push_back(id);
    }
    return {};
}

void StoreOutbox::WriteThrough(Writer writer) {
    const std::lock_guard lock(mutex_);
    writer_ = std::move(writer);
}

void StoreOutbox::Written(const std::vector<std::int64_t>& ids) {
    const std::lock_guard lock(mutex_);
    // Ids no longer in the list are ignored, so a batch that FlushLocked has already written may
    // be reported as well.
    const std::unordered_set<std::int64_t> written(ids.begin(), ids.end());
    std::erase_if(acknowledged_, [&written](std::int64_t id) { return written.count(id) > 0; });
}

mqtt::Outbox::Refusal StoreOutbox::MarkRefused(std::int64_t id, const std::string& reason) {
    const std::lock_guard lock(mutex_);
    Refusal refusal;
    // Written at once, unlike acknowledgements, because the caller needs to know whether the
    // refusal was kept.
    const history::Status status = store_.MarkRefused(id, reason);
    refusal.kept = static_cast<bool>(status);
    if (!status) {
        refusal.error = "The history file cannot be written: " + status.error();
    }
    return refusal;
}

std::string StoreOutbox::Flush(bool force) {
    const std::lock_guard lock(mutex_);
    // A forced flush passes the writer by and marks all of acknowledged_ here, ids handed over but
    // not yet reported written included.
    if (!force && writer_) {
        // The writer runs with mutex_ held, so it must not call back into this outbox, for
        // instance Written, before it returns.
        if (toHandOver_.empty() || writer_(toHandOver_)) {
            toHandOver_.clear();
            return {};
        }
        // The writer has stopped: what it did not write is written here from now on.
        writer_ = nullptr;
        // Nothing is lost by this: the same ids are still in acknowledged_, which the code below
        // writes.
        toHandOver_.clear();
    }
    if (acknowledged_.empty() ||
        (!force && std::chrono::steady_clock::now() - firstPending_ < batchInterval_)) {
        return {};
    }
    return FlushLocked();
}

// The caller holds mutex_.
std::string StoreOutbox::FlushLocked() {
    const history::Status status = store_.MarkPublished(acknowledged_);
    if (!status) {
        // Kept for the next batch: the file may take them once it has room again.
        firstPending_ = std::chrono::steady_clock::now();
        return "The history file cannot be written: " + status.error();
    }
    acknowledged_.clear();
    toHandOver_.clear();
    return {};
}

std::int64_t StoreOutbox::WaitingCount() {
    const std::lock_guard lock(mutex_);
    const auto count = store_.UnpublishedCount();
    if (!count) {
        return -1;
    }
    // The store still counts acknowledged readings as unpublished: 12 counted with 5 acknowledged
    // gives 7. Held at zero because the writer may have marked some before Written is told.
    return std::max<std::int64_t>(0, *count - static_cast<std::int64_t>(acknowledged_.size()));
}

}  // namespace bms::watch
