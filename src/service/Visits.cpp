#include "service/Visits.h"

#include <algorithm>

namespace bms::service {

std::vector<Visit> GroupVisits(const std::vector<std::int64_t>& times,
                               const std::vector<history::VisitEdit>& edits) {
    std::vector<Visit> visits;
    if (times.empty()) {
        return visits;
    }
    // starts[i]: reading i opens a visit. The first reading always does.
    std::vector<bool> starts(times.size(), false);
    starts[0] = true;
    for (std::size_t i = 1; i < times.size(); ++i) {
        starts[i] = times[i] - times[i - 1] > kVisitGapSeconds;
    }
    // Later edits win where two apply to the same reading (an edit kept between readings
    // before readings were imported there).
    std::vector<history::VisitEdit> ordered = edits;
    std::stable_sort(
        ordered.begin(), ordered.end(),
        [](const history::VisitEdit& a, const history::VisitEdit& b) { return a.time < b.time; });
    for (const history::VisitEdit& edit : ordered) {
        // The first of readings at one time: readings of one second are never split apart.
        const auto at = std::lower_bound(times.begin(), times.end(), edit.time);
        if (at == times.end() || at == times.begin()) {
            continue;  // after every reading, or at the first visit's start
        }
        starts[static_cast<std::size_t>(at - times.begin())] =
            edit.kind == history::VisitEdit::Kind::Split;
    }
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (starts[i]) {
            visits.push_back(Visit{times[i], times[i], 0});
        }
        Visit& visit = visits.back();
        visit.end = times[i];
        ++visit.readings;
    }
    return visits;
}

}  // namespace bms::service
