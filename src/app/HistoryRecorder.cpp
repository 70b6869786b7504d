/*
 * Opens the history file on demand and appends readings to it. Record and Store both pass through
 * OpenIfNeeded, which either finds the store open, opens it, or refuses because recording is off
 * or failed_ is set. An error from any step waits in pendingError_ until a Record call hands it
 * out.
 */
#include "app/HistoryRecorder.h"

#include "history/HistoryPath.h"

namespace bms::app {

HistoryRecorder::HistoryRecorder(history::Result<std::string> path, bool createFolders)
    : enabled_(true), createFolders_(createFolders) {
    if (path) {
        path_ = *path;
    } else {
        pendingError_ = path.error();
        failed_ = true;
    }
}

bool HistoryRecorder::OpenIfNeeded() {
    if (!enabled_ || failed_) {
        return false;
    }
    if (store_) {
        return true;
    }
    if (createFolders_) {
        if (const history::Status made = history::CreateParentFolders(path_); !made) {
            pendingError_ = made.error();
            failed_ = true;
            return false;
        }
    }
    history::Result<history::HistoryStore> opened = history::HistoryStore::Open(path_);
    if (!opened) {
        pendingError_ = opened.error();
        failed_ = true;
        return false;
    }
    store_.emplace(std::move(*opened));
    return true;
}

HistoryRecorder::Outcome HistoryRecorder::Record(const history::Reading& reading) {
    Outcome outcome;
    if (OpenIfNeeded()) {
        history::Result<std::int64_t> id = store_->Append(reading);
        if (id) {
            outcome.id = *id;
            return outcome;
        }
        // A full disk or a file changed under us: the readings go on, unrecorded.
        pendingError_ = id.error();
        // Setting failed_ before dropping the store keeps OpenIfNeeded from opening the file again
        // at the next reading.
        failed_ = true;
        store_.reset();
    }
    outcome.error = std::move(pendingError_);
    // A moved-from optional still holds a value, so without the reset every later Record would
    // report an error again, with an unspecified text.
    pendingError_.reset();
    return outcome;
}

history::HistoryStore* HistoryRecorder::Store() {
    return OpenIfNeeded() ? &*store_ : nullptr;
}

}  // namespace bms::app
