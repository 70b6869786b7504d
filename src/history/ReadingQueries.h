#pragma once

// Reading the recorded readings back: see HistoryStore's Query, QueryFigures, CountReadingsByPack,
// ReadingsAfter,
// LastSerialNumber and LatestReading. Serial numbers are Latin-1, as readings hold them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history/HistoryStore.h"
#include "history/Reading.h"
#include "history/ReadingFigures.h"
#include "history/Result.h"
#include "history/Sqlite.h"

namespace bms::history::queries {

Status Query(sql::Connection& db, const ReadingFilter& filter,
             const std::function<bool(const Reading&)>& each);
Status QueryFigures(sql::Connection& db, const ReadingFilter& filter,
                    const std::function<bool(const ReadingFigures&)>& each);
Result<std::vector<PackCount>> CountReadingsByPack(sql::Connection& db,
                                                   const ReadingFilter& filter);
Result<std::vector<Reading>> ReadingsAfter(sql::Connection& db, std::int64_t afterId,
                                           const std::optional<std::string>& serialNumber);
Result<std::optional<std::string>> LastSerialNumber(sql::Connection& db);
Result<std::optional<Reading>> LatestReading(sql::Connection& db, const std::string& serialNumber);

}  // namespace bms::history::queries
