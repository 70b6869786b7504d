#pragma once

// Readings into the history file, one transaction each, on the one thread that owns the
// store. A store that fails is said once and given up: reading goes on without recording.

#include <functional>
#include <optional>
#include <string>

#include "history/HistoryStore.h"
#include "history/Reading.h"

namespace bms::watch {

class Recorder {
public:
    using MessageSink = std::function<void(const std::string&)>;

    // store: none when recording is off or the file could not be opened.
    Recorder(std::optional<history::HistoryStore> store, MessageSink say);

    // From here on each reading also enters the store's outbox of readings to publish, in
    // its own transaction.
    void PublishFromStore() { publish_ = history::HistoryStore::Publish::Yes; }
    // The store's file; empty when not recording.
    std::string Path() const { return store_ ? store_->path() : std::string(); }

    // Records the reading; true once its transaction has committed, and then reading.id is
    // its id.
    bool Record(history::Reading& reading);
    bool Recording() const { return store_.has_value(); }
    // Closes the store.
    void Close() { store_.reset(); }

    // "The history file cannot be written: <reason>"
    static std::string CannotWrite(const std::string& reason);

private:
    std::optional<history::HistoryStore> store_;
    MessageSink say_;
    history::HistoryStore::Publish publish_ = history::HistoryStore::Publish::No;
};

}  // namespace bms::watch
