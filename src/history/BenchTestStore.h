#pragma once

// Bench tests in the history file (schema 8): see HistoryStore's StoreBenchTest. Serial
// numbers are Latin-1, as readings hold them; before schema 8 a pack reads as having none.

#include <cstdint>
#include <string>
#include <vector>

#include "history/PackRecords.h"
#include "history/Result.h"
#include "history/Sqlite.h"

namespace bms::history::benchtests {

Result<std::int64_t> Store(sql::Connection& db, const BenchTestRecord& test);
Result<std::vector<BenchTestRecord>> List(sql::Connection& db, const std::string& serialNumber);

}  // namespace bms::history::benchtests
