/*
 * Picks the span of a pack's readings by grouping its stored reading times, with the edits kept
 * for them, into visits. A since or until wins over a visit number, and without either the last
 * visit is taken. Store failures are passed on as errors.
 */
#include "cli/VisitRange.h"

#include "data/Text.h"
#include "history/TextOut.h"
#include "service/Visits.h"

namespace bms::cli {

history::Result<PackRange> ChooseRange(history::HistoryStore& store,
                                       const std::string& serialNumber, const CliOptions& options) {
    PackRange range;
    auto times = store.ReadingTimes(serialNumber);
    if (!times) {
        return times.status();
    }
    auto edits = store.VisitEdits(serialNumber);
    if (!edits) {
        return edits.status();
    }
    for (const service::Visit& visit : service::GroupVisits(*times, *edits)) {
        range.visits.emplace_back(visit.start, visit.end);
    }
    if (options.since || options.until) {
        range.since = options.since;
        range.until = options.until;
        return range;
    }
    // Visit 0 leaves both bounds empty, so every reading counts. Returning on an empty list also
    // keeps count - 1 below from wrapping.
    if (range.visits.empty() || options.visit == 0) {
        return range;
    }
    const std::size_t count = range.visits.size();
    // Of 3 visits, number 2 gives index 1 and no number gives index 2.
    const std::size_t index =
        options.visit ? static_cast<std::size_t>(*options.visit) - 1 : count - 1;
    if (index >= count) {
        return history::Result<PackRange>::Fail(
            "Pack " + history::ReplaceControls(Latin1ToUtf8(VisibleText(serialNumber))) + " has " +
            std::to_string(count) + (count == 1 ? " visit" : " visits") + ", not " +
            std::to_string(*options.visit) + ".");
    }
    range.since = range.visits[index].first;
    range.until = range.visits[index].second;
    range.visit = static_cast<int>(index) + 1;
    return range;
}

}  // namespace bms::cli
