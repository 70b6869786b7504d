#pragma once

// The history file as the publisher's outbox: the readings a publishing watch recorded, until
// the broker acknowledged them. The publisher calls it from its own thread, so it keeps a
// connection of its own to the file (write-ahead log: it reads beside the watch's writes).
//
// Acknowledgements are written in batches, not one transaction per acknowledgement: each
// transaction costs an fsync, which an SD card pays in wear. With a writer (the watch's
// recorder) they go into the recorder's next grouped commit, which syncs anyway; without one,
// or once the writer takes no more, the outbox writes them itself at most about once a second
// and at the end. Until its batch is written an acknowledged reading is left out of
// Unpublished; a crash before that sends it again on the next run (at least once).

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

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
    static constexpr std::chrono::milliseconds kBatchInterval{1000};

    // store: a connection of its own to the watch's history file.
    explicit StoreOutbox(history::HistoryStore store,
                         std::chrono::milliseconds batchInterval = kBatchInterval);

    mqtt::OutboxBatch Unpublished(std::int64_t afterId, std::size_t limit) override;
    std::string MarkPublished(std::int64_t id) override;
    Refusal MarkRefused(std::int64_t id, const std::string& reason) override;
    std::string Flush(bool force) override;

    // Hands acknowledgements to writer, which answers false once it takes no more; Written
    // is then told (from any thread) which of them are in the file.
    using Writer = std::function<bool(const std::vector<std::int64_t>& ids)>;
    void WriteThrough(Writer writer);
    void Written(const std::vector<std::int64_t>& ids);

    // How many readings wait to be published, those acknowledged but not yet written left
    // out; -1 when the file cannot be read.
    std::int64_t WaitingCount();

private:
    std::string FlushLocked();

    const std::chrono::milliseconds batchInterval_;
    std::mutex mutex_;
    history::HistoryStore store_;
    std::vector<std::int64_t> acknowledged_;  // not yet written, in the order acknowledged
    std::vector<std::int64_t> toHandOver_;    // of those, not yet given to the writer
    Writer writer_;
    std::chrono::steady_clock::time_point firstPending_{};
};

}  // namespace bms::watch
