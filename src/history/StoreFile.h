#pragma once

// The history file opened by SQLite for the store: the checks made before SQLite sees it,
// the connection's settings, and the schema brought up to date (or, to read, checked). The
// reason of a failure names the path.

#include <string>

#include "history/HistoryStore.h"
#include "history/Result.h"
#include "history/Sqlite.h"

namespace bms::history {

// Opens or creates the file to record into, at the current schema.
Result<sql::Connection> OpenFileToWrite(const std::string& path, const OpenOptions& options);
// Opens an existing history to read, never writing it: see HistoryStore::OpenReadOnly.
Result<sql::Connection> OpenFileToRead(const std::string& path, const OpenOptions& options);

}  // namespace bms::history
