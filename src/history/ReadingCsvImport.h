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

// Checks the whole file first: a missing column or a bad value is BadInput, naming the line
// and the column, and nothing is imported. Then the readings go in through
// HistoryStore::AppendNew, batchRows per transaction, readings already present skipped.
CsvImportOutcome ImportCsvFile(HistoryStore& store, const std::string& path,
                               std::int64_t batchRows = HistoryStore::kImportBatchRows);

}  // namespace bms::history
