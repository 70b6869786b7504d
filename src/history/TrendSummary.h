#pragma once

// The five-minute summaries of each pack's charted values (the trend table): kept up to date
// with every reading recorded, and read with the readings to draw a chart.

#include <cstdint>
#include <optional>
#include <string>

#include "history/ChartThinning.h"
#include "history/Reading.h"
#include "history/Result.h"
#include "history/Sqlite.h"

namespace bms::history::trend {

// The start of the five minutes that hold time.
std::int64_t Bucket(std::int64_t time);

// The statement that adds one reading to its pack's five minutes, for Add.
std::string UpsertSql();
// Inside the reading's transaction: its values widen its pack's five minutes. A reading
// without a serial number belongs to no pack and is left out.
Status Add(sql::Statement& upsert, const Reading& reading);

// One pack's chart: see HistoryStore::Chart. serialNumber is Latin-1.
Result<ChartData> Chart(sql::Connection& db, const std::string& serialNumber,
                        std::optional<std::int64_t> since, std::optional<std::int64_t> until,
                        int columns);

}  // namespace bms::history::trend
