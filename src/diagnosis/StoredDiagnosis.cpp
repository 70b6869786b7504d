/*
 * Converts between stored pack history and a diagnosis, in both directions. Going in, optional
 * records become starting facts, and whatever is absent keeps its default. Coming out, a finished
 * diagnosis is copied into one record, with its verdict and test kinds as names and the full
 * report as JSON. The two functions share no state, but both handle per-cell resistance records:
 * one fills in the milliohms and the visit's start, the other reads those same fields.
 */
#include "diagnosis/StoredDiagnosis.h"

#include <algorithm>

#include "diagnosis/DiagnosisJson.h"

namespace bms::diagnosis {

PackFacts FactsFromHistory(const std::optional<history::PackDescription>& description,
                           const history::CellResistances& firstResistances,
                           const std::optional<history::PackSummary>& summary) {
    PackFacts facts;
    if (description) {
        if (description->chemistry) {
            // An unset chemistry stays unset. Any set value other than Nmc becomes Lfp.
            facts.chemistry = *description->chemistry == history::Chemistry::Nmc ? Chemistry::Nmc
                                                                                 : Chemistry::Lfp;
        }
        facts.ratedCapacityMah = description->ratedCapacity;
    }
    // The array exists only when at least one cell has a figure; inside it, 0 marks a cell without
    // one.
    if (std::any_of(firstResistances.begin(), firstResistances.end(),
                    [](const auto& r) { return r.has_value(); })) {
        facts.firstResistance.emplace();
        for (std::size_t c = 0; c < kCells; ++c) {
            const auto& stored = firstResistances[c];
            (*facts.firstResistance)[c] = stored ? stored->milliohms : 0;
            // The latest visit any of them comes from: none of them is a baseline for it.
            if (stored && stored->visitStart) {
                // The fallback seeds the maximum with the cell's own visit, so starts of 100 and
                // 300 give 300.
                facts.firstResistanceVisit = std::max(
                    facts.firstResistanceVisit.value_or(*stored->visitStart), *stored->visitStart);
            }
        }
    }
    if (summary) {
        facts.highestCellEver = summary->highestCell;
        facts.highestFullChargeEver = summary->highestFullChargeCapacity;
    }
    return facts;
}

history::DiagnosisRecord RecordOf(const Diagnosis& d, std::int64_t now) {
    history::DiagnosisRecord record;
    record.serialNumber = d.serialNumber;
    record.time = now;
    record.from = d.from;
    record.to = d.to;
    record.verdict = VerdictName(d.verdict);
    record.report = DiagnosisToJson(d);
    for (const CapacityTest& t : d.capacityTests) {
        history::CapacityTestRecord test;
        test.start = t.start;
        test.end = t.end;
        test.capacity = t.capacity;
        test.uncertainty = t.uncertainty;
        test.complete = t.complete;
        test.estimate = t.estimate;
        test.limitingCell = t.limitingCell;
        test.limitingCellRelativeCapacity = t.limitingRelativeCapacity;
        test.boardFullChargeCapacity = t.boardFullChargeCapacity;
        test.kind = TestKindName(t.kind);
        test.temperature = t.temperature;
        test.limitingCellStateOfCharge = t.limitingCellStateOfCharge;
        record.capacityTests.push_back(test);
    }
    // The earliest visit diagnosed whose figures are good enough: the store keeps the figure
    // of the earliest visit it is given.
    if (!d.singleSession) {
        // Takes the first baseline visit in list order, so the list has to run from earliest to
        // latest. The search stops there even if some cells lack a figure; those stay empty rather
        // than mixing visits.
        for (const VisitFigures& visit : d.visits) {
            if (!visit.baseline) {
                continue;
            }
            for (std::size_t c = 0; c < kCells; ++c) {
                // The relative figure is only a condition here: a cell needs both, but just the
                // absolute one is stored.
                if (visit.relativeResistance[c] && visit.resistance[c]) {
                    record.resistances[c] = history::ResistanceRecord{
                        *visit.resistance[c], visit.steps[c], now, visit.from};
                }
            }
            break;
        }
    }
    return record;
}

}  // namespace bms::diagnosis
