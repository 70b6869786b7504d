#pragma once

// The outbox of readings to publish and the readings the broker refused for good (schema
// versions 2 and 3): see HistoryStore's outbox functions. Writes are the caller's to allow.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "history/Reading.h"
#include "history/Result.h"
#include "history/Sqlite.h"

namespace bms::history::outbox {

// The statement that puts one reading in the outbox, for Add.
inline constexpr const char* kAddSql = "INSERT INTO outbox (reading_id) VALUES (?1)";
// Inside the reading's transaction.
Status Add(sql::Statement& add, std::int64_t id);
// Inside the caller's transaction: the readings leave the outbox.
Status Remove(sql::Connection& db, const std::vector<std::int64_t>& ids);

Result<std::vector<Reading>> Unpublished(sql::Connection& db, std::int64_t afterId,
                                         std::size_t limit);
Status MarkPublished(sql::Connection& db, std::int64_t id);
// In one transaction of its own.
Status MarkPublished(sql::Connection& db, const std::vector<std::int64_t>& ids);
Status MarkRefused(sql::Connection& db, std::int64_t id, const std::string& reason);
Result<std::int64_t> RetryRefused(sql::Connection& db);
Result<std::int64_t> RefusedCount(sql::Connection& db);
Result<std::int64_t> UnpublishedCount(sql::Connection& db);

}  // namespace bms::history::outbox
