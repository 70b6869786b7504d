#pragma once

// The window's side of the history file: opened with the first reading (so that the window
// shows without waiting for the disk), written once per ended cycle, and given up for the
// rest of the run at the first failure, which is reported once.

#include <cstdint>
#include <optional>
#include <string>

#include "history/HistoryStore.h"
#include "history/Reading.h"
#include "history/Result.h"

namespace bms::app {

class HistoryRecorder {
public:
    // Records nothing.
    HistoryRecorder() = default;
    // path: the file, or why none is known. createFolders: the default file's folders are
    // made when missing; a file the user named must be in a folder that exists.
    HistoryRecorder(history::Result<std::string> path, bool createFolders);

    bool enabled() const { return enabled_; }

    struct Outcome {
        std::optional<std::int64_t> id;    // the reading's id once committed
        std::optional<std::string> error;  // the first failure only; later calls are silent
    };
    Outcome Record(const history::Reading& reading);

    // The open store, opening it if need be; nullptr when recording is off or has failed.
    // The failure of a first open here is reported by the next Record.
    history::HistoryStore* Store();

private:
    bool OpenIfNeeded();

    bool enabled_ = false;
    bool createFolders_ = false;
    std::string path_;
    std::optional<std::string> pendingError_;  // why the file cannot be used, not yet told
    bool failed_ = false;
    std::optional<history::HistoryStore> store_;
};

}  // namespace bms::app
