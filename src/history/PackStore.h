#pragma once

// Pack descriptions and stored diagnoses in the history file: see HistoryStore's
// SetPackDescription to FirstResistances. Serial numbers are Latin-1, as readings hold them.
// Before schema 4 (a file opened to be read) the tables are missing and every pack reads as
// having none of it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/PackRecords.h"
#include "history/Result.h"
#include "history/Sqlite.h"

namespace bms::history::packs {

Status SetDescription(sql::Connection& db, const PackDescription& description);
Result<std::optional<PackDescription>> Description(sql::Connection& db,
                                                   const std::string& serialNumber);
Result<std::vector<PackSummary>> List(sql::Connection& db);
// Inside a transaction of its own.
Result<std::int64_t> StoreDiagnosis(sql::Connection& db, const DiagnosisRecord& record);
Result<std::optional<StoredVerdict>> LastVerdict(sql::Connection& db,
                                                 const std::string& serialNumber);
Result<std::optional<DiagnosisRecord>> LastDiagnosis(sql::Connection& db,
                                                     const std::string& serialNumber);
Result<std::vector<CapacityTestRecord>> CapacityTests(sql::Connection& db,
                                                      const std::string& serialNumber);
Result<CellResistances> FirstResistances(sql::Connection& db, const std::string& serialNumber);

}  // namespace bms::history::packs
