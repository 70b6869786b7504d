#pragma once

// Another history file, opened to be imported. It may come from anyone, so it is checked
// whole before anything is written: SQLite's quick check of its pages, its schema (as every
// history file opened), and every reading's values (RowCheck.h). It is then held in one read
// snapshot, so that the readings imported are those checked.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "history/HistoryStore.h"
#include "history/Reading.h"
#include "history/Result.h"
#include "history/Sqlite.h"

namespace bms::history {

class ImportSource {
public:
    // Opens the file as HistoryStore::OpenReadOnly does and checks it; the reason of a refusal
    // names the path.
    static Result<ImportSource> Open(const std::string& path, const OpenOptions& options = {});

    const std::string& path() const { return path_; }

    // Hands its readings in the order recorded, up to pageRows at a time, until each fails.
    // A failure to read the file names the path and sets readFailed.
    Status ForEachPage(std::int64_t pageRows,
                       const std::function<Status(std::vector<Reading>&)>& each);
    bool readFailed() const { return readFailed_; }

private:
    ImportSource(std::string path, sql::Connection db)
        : path_(std::move(path)), db_(std::move(db)) {}

    std::string path_;
    sql::Connection db_;
    bool readFailed_ = false;
};

}  // namespace bms::history
