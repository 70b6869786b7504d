#pragma once

// Everything the Diagnosis page and the service report say about one pack over a time range:
// its identity as the board gave it last, the diagnosis, the protection lamps seen, the test
// conditions, its visits and the two visits compared. Plain C++; read from the history.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diagnosis/Diagnosis.h"
#include "history/HistoryStore.h"
#include "history/PackRecords.h"
#include "history/Reading.h"
#include "history/Result.h"
#include "service/Visits.h"

namespace bms::service {

// What the readings of a range show besides the diagnosis.
struct RangeFigures {
    std::int64_t readings = 0;
    std::optional<std::int64_t> from;  // first and last reading's time
    std::optional<std::int64_t> to;
    std::optional<std::int32_t> lowestTemperatureTenths;
    std::optional<std::int32_t> highestTemperatureTenths;
    std::optional<std::int32_t> highestDischargeMa;  // the largest discharge current, positive
    std::optional<std::int32_t> highestChargeMa;
    // Readings with each protection/error lamp (flag1..flag10) lit.
    std::array<std::int64_t, history::Reading::kCellCount> lampsSeen{};
    // The largest cell difference (cell_delta, mV) and its median over the range.
    std::optional<std::int32_t> highestCellDifference;
    std::optional<std::int32_t> medianCellDifference;
};

// One visit as diagnosed on its own.
struct VisitReview {
    Visit visit;
    diagnosis::Diagnosis diagnosis;
    RangeFigures figures;
};

struct PackReview {
    std::string serialNumber;                // Latin-1, as stored
    std::optional<history::Reading> latest;  // the pack's reading recorded last in the range
    std::optional<history::PackDescription> description;
    diagnosis::Diagnosis diagnosis;  // over the whole range
    RangeFigures figures;
    std::vector<Visit> visits;  // every visit of the pack (not only of the range)
    // The visits compared: the stored choice, else the first and last visit when there are
    // two or more; none with fewer.
    std::optional<history::VisitChoice> compared;
    std::optional<VisitReview> before;
    std::optional<VisitReview> after;
    std::vector<history::IssuedReport> reports;  // latest first
};

// Reviews the pack over [since, until] (either open). goOn is asked between the passes of a
// long history; false ends the review with an error. A pack with no reading in the range is
// an error that says so.
history::Result<PackReview> ReviewPack(history::HistoryStore& store,
                                       const std::string& serialNumber,
                                       std::optional<std::int64_t> since,
                                       std::optional<std::int64_t> until,
                                       const std::function<bool()>& goOn = {});

}  // namespace bms::service
