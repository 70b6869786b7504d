#pragma once

// Whether a history file's schema is exactly the one its version has. A file that passes
// holds no view, trigger, index or column the program did not make itself, so that reading or
// writing it runs only the program's own SQL, whoever made the file.

#include <cstdint>

#include "history/Result.h"
#include "history/Sqlite.h"

namespace bms::history::schema {

// Every object of the file's sqlite_schema (its type, name, table and SQL, the SQL up to
// white space) compared with those the migration steps make up to version in a memory
// database: nothing more, nothing less, nothing changed. The reason names the first
// difference. version: one the file says it is at, 1 to ours.
Status CheckObjects(sql::Connection& db, std::int64_t version);

}  // namespace bms::history::schema
