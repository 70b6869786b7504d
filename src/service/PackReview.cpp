#include "service/PackReview.h"

#include <algorithm>
#include <utility>

#include "data/Text.h"
#include "diagnosis/Diagnose.h"
#include "diagnosis/PackSeries.h"
#include "diagnosis/StoredDiagnosis.h"
#include "history/TextOut.h"

// A review reads the history in a few passes, each one query over a stretch of readings:
// what is kept of the pack (its facts, visits, edits, reports), the readings' times, the
// range's figures, and each visit compared. None reads a reading twice within a pass, and
// none queries per reading.

namespace bms::service {
namespace {

// Readings handed between two questions to goOn within a pass.
constexpr std::int64_t kReadingsBetweenQuestions = 1 << 16;

const char* const kStopped = "the review was stopped";

// The range's figures, gathered one reading at a time.
class RangeTally {
public:
    explicit RangeTally(std::size_t expected) { differences_.reserve(expected); }

    void Add(const history::ReadingFigures& f) {
        RangeFigures& r = figures_;
        ++r.readings;
        if (!r.from) {
            r.from = f.time;
        }
        r.to = f.time;
        if (f.temperatureTenths) {
            const std::int32_t t = *f.temperatureTenths;
            r.lowestTemperatureTenths = std::min(r.lowestTemperatureTenths.value_or(t), t);
            r.highestTemperatureTenths = std::max(r.highestTemperatureTenths.value_or(t), t);
        }
        if (f.current && *f.current < 0) {
            const std::int32_t discharge = -*f.current;
            r.highestDischargeMa = std::max(r.highestDischargeMa.value_or(discharge), discharge);
        } else if (f.current && *f.current > 0) {
            r.highestChargeMa = std::max(r.highestChargeMa.value_or(*f.current), *f.current);
        }
        if (f.lampsLit != 0) {
            for (std::size_t k = 0; k < r.lampsSeen.size(); ++k) {
                r.lampsSeen[k] += (f.lampsLit >> k) & 1u;
            }
        }
        // As the reading's cell_delta: over the cells it holds.
        std::optional<std::int32_t> low;
        std::optional<std::int32_t> high;
        for (const auto& cell : f.cells) {
            if (cell) {
                low = std::min(low.value_or(*cell), *cell);
                high = std::max(high.value_or(*cell), *cell);
            }
        }
        if (low) {
            const std::int32_t difference = *high - *low;
            r.highestCellDifference =
                std::max(r.highestCellDifference.value_or(difference), difference);
            differences_.push_back(difference);
        }
    }

    RangeFigures Finish() {
        if (!differences_.empty()) {
            // The lower of the two middle values of an even count: a difference some
            // reading really showed.
            const auto middle =
                differences_.begin() + static_cast<std::ptrdiff_t>((differences_.size() - 1) / 2);
            std::nth_element(differences_.begin(), middle, differences_.end());
            figures_.medianCellDifference = *middle;
        }
        return figures_;
    }

private:
    RangeFigures figures_;
    std::vector<std::int32_t> differences_;
};

// One pass over the pack's readings in a range: its series for the diagnosis and its figures.
struct RangePass {
    diagnosis::PackSeries series;
    RangeFigures figures;
    // The reading recorded last (the highest id) and its time.
    std::int64_t lastId = 0;
    std::int64_t lastIdTime = 0;
};

history::Result<RangePass> ReadRange(history::HistoryStore& store, const std::string& serialNumber,
                                     std::optional<std::int64_t> since,
                                     std::optional<std::int64_t> until, std::size_t expected,
                                     const std::function<bool()>& goOn) {
    RangePass pass;
    pass.series.Reserve(expected);
    RangeTally tally(expected);
    bool stopped = false;
    std::int64_t handed = 0;
    const history::Status read = store.QueryFigures(
        history::ReadingFilter{serialNumber, since, until}, [&](const history::ReadingFigures& f) {
            pass.series.Add(f);
            tally.Add(f);
            if (f.id > pass.lastId) {
                pass.lastId = f.id;
                pass.lastIdTime = f.time;
            }
            if (++handed % kReadingsBetweenQuestions == 0 && goOn && !goOn()) {
                stopped = true;
                return false;
            }
            return true;
        });
    if (!read) {
        return read;
    }
    if (stopped) {
        return history::Result<RangePass>::Fail(kStopped);
    }
    pass.figures = tally.Finish();
    return pass;
}

// Readings of times in [since, until] among times (oldest first).
std::size_t CountInRange(const std::vector<std::int64_t>& times, std::optional<std::int64_t> since,
                         std::optional<std::int64_t> until) {
    const auto first = since ? std::lower_bound(times.begin(), times.end(), *since) : times.begin();
    const auto last = until ? std::upper_bound(first, times.end(), *until) : times.end();
    return static_cast<std::size_t>(last - first);
}

// The facts the diagnosis starts from, as bms-cli diagnose gathers them, so that both give
// the same figures for the same readings.
history::Result<diagnosis::PackFacts> FactsOf(
    history::HistoryStore& store, const std::string& serialNumber,
    const std::optional<history::PackDescription>& description) {
    auto first = store.FirstResistances(serialNumber);
    if (!first) {
        return first.status();
    }
    auto summary = store.FindPackSummary(serialNumber);
    if (!summary) {
        return summary.status();
    }
    return diagnosis::FactsFromHistory(description, *first, *summary);
}

std::optional<history::VisitChoice> ComparedVisits(
    const std::vector<Visit>& visits, const std::optional<history::VisitChoice>& stored) {
    const auto starts = [&visits](std::int64_t time) {
        return std::any_of(visits.begin(), visits.end(),
                           [time](const Visit& v) { return v.start == time; });
    };
    if (stored && stored->beforeStart != stored->afterStart && starts(stored->beforeStart) &&
        starts(stored->afterStart)) {
        return stored;
    }
    if (visits.size() >= 2) {
        return history::VisitChoice{visits.front().start, visits.back().start};
    }
    return std::nullopt;
}

history::Result<VisitReview> ReviewVisit(history::HistoryStore& store,
                                         const std::string& serialNumber, const Visit& visit,
                                         const diagnosis::PackFacts& facts,
                                         const std::function<bool()>& goOn) {
    auto pass = ReadRange(store, serialNumber, visit.start, visit.end,
                          static_cast<std::size_t>(visit.readings), goOn);
    if (!pass) {
        return pass.status();
    }
    return VisitReview{visit, diagnosis::Diagnose(pass->series, serialNumber, facts),
                       pass->figures};
}

}  // namespace

history::Result<PackReview> ReviewPack(history::HistoryStore& store,
                                       const std::string& serialNumber,
                                       std::optional<std::int64_t> since,
                                       std::optional<std::int64_t> until,
                                       const std::function<bool()>& goOn) {
    const auto stop = [&goOn]() { return goOn && !goOn(); };
    const auto fail = [](const std::string& why) { return history::Result<PackReview>::Fail(why); };
    PackReview review;
    review.serialNumber = serialNumber;

    auto description = store.FindPackDescription(serialNumber);
    if (!description) {
        return description.status();
    }
    review.description = *description;
    auto facts = FactsOf(store, serialNumber, review.description);
    if (!facts) {
        return facts.status();
    }
    if (stop()) {
        return fail(kStopped);
    }

    // Every visit of the pack, from the times of its readings alone.
    auto times = store.ReadingTimes(serialNumber);
    if (!times) {
        return times.status();
    }
    auto edits = store.VisitEdits(serialNumber);
    if (!edits) {
        return edits.status();
    }
    review.visits = GroupVisits(*times, *edits);
    // Each visit gets its own resistance figures, and the first visit's are the baseline.
    for (const Visit& visit : review.visits) {
        facts->visitRanges.emplace_back(visit.start, visit.end);
    }
    const std::size_t inRange = CountInRange(*times, since, until);
    const std::string pack = history::ReplaceControls(Latin1ToUtf8(VisibleText(serialNumber)));
    if (times->empty()) {
        return fail("The history holds no reading of the pack " + pack + ".");
    }
    if (inRange == 0) {
        return fail("No reading of the pack " + pack + " is in that range.");
    }
    times = std::vector<std::int64_t>();  // a long history's times are let go before the pass
    if (stop()) {
        return fail(kStopped);
    }

    auto range = ReadRange(store, serialNumber, since, until, inRange, goOn);
    if (!range) {
        return range.status();
    }
    if (range->figures.readings == 0) {
        return fail("No reading of the pack " + pack + " is in that range.");
    }
    review.figures = range->figures;
    review.diagnosis = diagnosis::Diagnose(range->series, serialNumber, *facts);
    range->series = diagnosis::PackSeries();
    // The reading recorded last, whole: the readings of its second, one of which is it.
    const history::Status latest =
        store.Query(history::ReadingFilter{serialNumber, range->lastIdTime, range->lastIdTime},
                    [&](const history::Reading& reading) {
                        if (reading.id == range->lastId) {
                            review.latest = reading;
                            return false;
                        }
                        return true;
                    });
    if (!latest) {
        return latest;
    }

    auto choice = store.FindVisitChoice(serialNumber);
    if (!choice) {
        return choice.status();
    }
    review.compared = ComparedVisits(review.visits, *choice);
    if (review.compared) {
        for (const Visit& visit : review.visits) {
            for (const bool before : {true, false}) {
                const std::int64_t start =
                    before ? review.compared->beforeStart : review.compared->afterStart;
                if (visit.start != start) {
                    continue;
                }
                if (stop()) {
                    return fail(kStopped);
                }
                auto reviewed = ReviewVisit(store, serialNumber, visit, *facts, goOn);
                if (!reviewed) {
                    return reviewed.status();
                }
                (before ? review.before : review.after) = std::move(*reviewed);
            }
        }
    }

    auto reports = store.IssuedReports(serialNumber);
    if (!reports) {
        return reports.status();
    }
    review.reports = std::move(*reports);
    return review;
}

}  // namespace bms::service
