#pragma once

// Readings read back from the CSV that ReadingToCsv writes (or a spreadsheet saved from it):
// columns are found by their header name, in any order; columns of other names are ignored,
// and boardDate, extended and unanswered may be missing (files written before they were
// added). A board text is taken as text, never interpreted: the apostrophe the export put
// before a formula start is taken off, and a character past Latin-1 (U+FFFD, which the
// export writes for a control) becomes SUB (0x1A), which the export writes as U+FFFD again.

#include <cstdint>
#include <string>

#include "history/HistoryStore.h"

namespace bms::history {

struct CsvImportOutcome {
    enum class Failure { None, BadInput, Store };

    HistoryStore::ImportCounts counts;
    Failure failure = Failure::None;
    // "FILE: line 7, column current: ..." for bad input; the store's reason otherwise.
    std::string reason;
};

// The whole file read through: "FILE: line 7, column current: ..." for its first missing
// column or bad value, empty when every row can be imported.
std::string CheckCsvFile(const std::string& path);

// Checks the whole file first (unless the caller just did): a missing column or a bad value
// is BadInput and nothing is imported. Then the readings go in through
// HistoryStore::AppendNew, batchRows per transaction, readings already present skipped.
CsvImportOutcome ImportCsvFile(HistoryStore& store, const std::string& path,
                               std::int64_t batchRows = HistoryStore::kImportBatchRows,
                               bool checkFirst = true);

}  // namespace bms::history
