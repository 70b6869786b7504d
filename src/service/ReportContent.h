#pragma once

// What a service report prints, gathered from the history before a page is drawn, so that
// drawing (src/report, a module of its own) reads no file and decides nothing. Board texts
// (serial number, device name, battery code, board date) stay Latin-1 as the board sent
// them; everything else is UTF-8.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/HistoryStore.h"
#include "history/PackRecords.h"
#include "history/Result.h"
#include "service/PackReview.h"
#include "service/Workshop.h"

namespace bms::service {

// The cells over the report's chart span, thinned for a printed page.
struct CellChart {
    std::string title;  // "Capacity test 2026-11-30 09:12" or "Readings 2026-11-30 to ..."
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::vector<std::int64_t> times;  // seconds since 1970 UTC
    // mV per cell at each time; 0 where the reading had none.
    std::array<std::vector<std::int32_t>, history::Reading::kCellCount> cells;
};

struct ReportContent {
    Workshop workshop;
    PackReview pack;
    CellChart chart;
    std::string notes;          // the technician's, UTF-8, may hold line ends
    std::int64_t issuedAt = 0;  // seconds since 1970 UTC
    std::int32_t utcOffset = 0;  // of issuedAt, seconds east of UTC, for printing times
};

// The points the chart keeps at most.
inline constexpr std::size_t kReportChartPoints = 600;

// The report of the pack over [since, until]: its review, a chart of its cells over the
// last complete capacity test in the range (else over the range) and what the caller gives.
history::Result<ReportContent> BuildReportContent(history::HistoryStore& store,
                                                  const std::string& serialNumber,
                                                  std::optional<std::int64_t> since,
                                                  std::optional<std::int64_t> until,
                                                  const Workshop& workshop,
                                                  const std::string& notes, std::int64_t now,
                                                  std::int32_t utcOffset);

// The record the history keeps of the issued report.
history::IssuedReport IssuedRecordOf(const ReportContent& content,
                                     std::optional<std::int64_t> since,
                                     std::optional<std::int64_t> until);

}  // namespace bms::service
