/*
 * Appends readings to the history store one at a time and gives the store up at the first failed
 * append, after which Record returns false without trying again.
 */
#include "watch/Recorder.h"

#include <utility>

namespace bms::watch {

Recorder::Recorder(std::optional<history::HistoryStore> store, MessageSink say)
    : store_(std::move(store)), say_(std::move(say)) {}

std::string Recorder::CannotWrite(const std::string& reason) {
    return "The history file cannot be written: " + reason;
}

bool Recorder::Record(history::Reading& reading) {
    if (!store_) {
        return false;
    }
    const history::Result<std::int64_t> id = store_->Append(reading, publish_);
    if (!id) {
        say_(CannotWrite(id.error()));
        store_.reset();
        return false;
    }
    // Set only on success, so a failed reading keeps the id it came with.
    reading.id = *id;
    return true;
}

}  // namespace bms::watch
