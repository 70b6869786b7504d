#pragma once

// Pack descriptions, stored diagnoses, visits and issued reports in the history file: see
// HistoryStore's SetPackDescription to IssuedReports. Serial numbers are Latin-1, as readings
// hold them. Before schema 4 (or 5 for visits and reports; a file opened to be read) the
// tables are missing and every pack reads as having none of it.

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
Result<std::optional<PackSummary>> Summary(sql::Connection& db, const std::string& serialNumber);
// Inside a transaction of its own.
Result<std::int64_t> StoreDiagnosis(sql::Connection& db, const DiagnosisRecord& record);
Result<std::optional<StoredVerdict>> LastVerdict(sql::Connection& db,
                                                 const std::string& serialNumber);
Result<std::optional<DiagnosisRecord>> LastDiagnosis(sql::Connection& db,
                                                     const std::string& serialNumber);
Result<std::vector<CapacityTestRecord>> CapacityTests(sql::Connection& db,
                                                      const std::string& serialNumber);
Result<CellResistances> FirstResistances(sql::Connection& db, const std::string& serialNumber);

Result<std::vector<std::int64_t>> ReadingTimes(sql::Connection& db, const std::string& serialNumber,
                                               std::optional<std::int64_t> since,
                                               std::optional<std::int64_t> until);
// Inside a transaction of its own.
Status AddVisitEdit(sql::Connection& db, const std::string& serialNumber, const VisitEdit& edit);
Result<std::vector<VisitEdit>> VisitEdits(sql::Connection& db, const std::string& serialNumber);
Status SetVisitChoice(sql::Connection& db, const std::string& serialNumber,
                      const std::optional<VisitChoice>& choice);
Result<std::optional<VisitChoice>> FindVisitChoice(sql::Connection& db,
                                                   const std::string& serialNumber);
Result<std::int64_t> StoreIssuedReport(sql::Connection& db, const IssuedReport& report);
Result<std::vector<IssuedReport>> IssuedReports(sql::Connection& db,
                                                const std::string& serialNumber);

}  // namespace bms::history::packs
