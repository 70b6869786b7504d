#pragma once

// The demo's own history: a file per demo process in the cache folder, so that a demo never
// touches the user's history. It is pre-filled with the demo pack's two visits on a thread
// of its own while the window shows, and removed with its -wal and -shm files when the
// program ends. Plain C++, no Qt.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "history/Result.h"
#include "packsim/DemoVisits.h"

namespace bms::app {

// The file, removed (with its -wal, -shm and -journal files) when this ends: declared before
// everything that opens it, so that all of them have closed it by then.
class DemoHistoryFile {
public:
    // Makes the folder, clears away the files of demos no longer running and a leftover file
    // of this process's id. Fails with why when the folder cannot be had.
    static history::Result<std::string> Prepare(long pid);

    explicit DemoHistoryFile(std::string path) : path_(std::move(path)) {}
    ~DemoHistoryFile();
    DemoHistoryFile(const DemoHistoryFile&) = delete;
    DemoHistoryFile& operator=(const DemoHistoryFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Records the demo pack's visits into the file on a thread of its own; declared after the
// window it tells, so that the thread has ended before the window goes.
class DemoPrefill {
public:
    // done: on the pre-fill's thread, with the outcome; not called when cancelled.
    DemoPrefill(std::string path, packsim::DemoPack pack, std::int64_t now,
                std::function<void(const history::Status&)> done);
    // Cancels a pre-fill still running and waits for its thread.
    ~DemoPrefill();
    DemoPrefill(const DemoPrefill&) = delete;
    DemoPrefill& operator=(const DemoPrefill&) = delete;

private:
    std::atomic<bool> cancel_{false};
    std::thread thread_;
};

}  // namespace bms::app
