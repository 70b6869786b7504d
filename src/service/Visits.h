#pragma once

// A pack's readings grouped into visits: the stretches a pack spent at the bench or on a
// watch. A gap of more than twelve hours starts a new visit; the technician's edits then
// split or join them.

#include <cstdint>
#include <vector>

#include "history/PackRecords.h"

namespace bms::service {

inline constexpr std::int64_t kVisitGapSeconds = 12 * 3600;

struct Visit {
    std::int64_t start = 0;  // the first reading's time, seconds since 1970 UTC
    std::int64_t end = 0;    // the last reading's
    std::int64_t readings = 0;

    bool operator==(const Visit&) const = default;
};

// times: the pack's reading times, oldest first. An edit at a time no reading is at applies
// to the first reading after it; an edit that changes nothing (a Join of the first visit, a
// Split where a visit starts already) is passed over.
std::vector<Visit> GroupVisits(const std::vector<std::int64_t>& times,
                               const std::vector<history::VisitEdit>& edits);

}  // namespace bms::service
