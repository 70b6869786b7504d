#pragma once

// Keeping the history file in shape: pruning old readings, giving freed pages back, the
// write-ahead log's checkpoints and the integrity check. Writes are the caller's to allow.

#include <cstdint>
#include <optional>
#include <string>

#include "history/Result.h"
#include "history/Sqlite.h"

namespace bms::history::maintenance {

// See HistoryStore::PruneBatch.
Result<std::int64_t> PruneBatch(sql::Connection& db, std::int64_t time, std::int64_t maxRows);
Status ReclaimSpace(sql::Connection& db);
// Truncate: the busy timeout is shortened while it waits for readers, then set back to
// busyTimeoutMs. The reason of a failure names path.
Status RunCheckpoint(sql::Connection& db, const std::string& path, int busyTimeoutMs,
                     bool truncate);
Result<std::optional<std::int64_t>> NewestTime(sql::Connection& db);
Status CheckIntegrity(sql::Connection& db);

}  // namespace bms::history::maintenance
