#pragma once

// Which history schema a file holds, and the steps that bring it to HistoryStore::kSchemaVersion.
// A new schema version is added in SchemaMigration.cpp (one more step at the end of the list)
// with its SQL in Schema.h, and kSchemaVersion raised to it.

#include <cstdint>

#include "history/Result.h"
#include "history/Sqlite.h"

namespace bms::history::schema {

// The history schema of a file SQLite has opened: the version, once it is known to be one we
// can read and to be ours; 0 for an empty database.
Result<std::int64_t> HistoryVersion(sql::Connection& db);

// Creates the schema in an empty file (version 0) or upgrades an older one, in place and in
// one transaction, so that a program killed halfway leaves the file as it was. Another
// process may be creating or upgrading the same file: what is done is decided under the write
// lock. Nothing to do at the current version. The reason of a failure does not name the path.
Status UpgradeToCurrent(sql::Connection& db, std::int64_t version);

// Creates the schema of that version (0 to ours) in an empty database, as the steps made it
// in every file of that version: what a file of the version is compared with.
Status CreateSchemaOfVersion(sql::Connection& db, std::int64_t version);

// A file opened only to be read is never created nor upgraded: every version up to ours is
// read, an empty database is refused.
Status CheckReadable(std::int64_t version);

}  // namespace bms::history::schema
