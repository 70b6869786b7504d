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
            facts.chemistry = *description->chemistry == history::Chemistry::Nmc ? Chemistry::Nmc
                                                                                 : Chemistry::Lfp;
        }
        facts.ratedCapacityMah = description->ratedCapacity;
    }
    if (std::any_of(firstResistances.begin(), firstResistances.end(),
                    [](const auto& r) { return r.has_value(); })) {
        facts.firstResistance.emplace();
        for (std::size_t c = 0; c < kCells; ++c) {
            (*facts.firstResistance)[c] = firstResistances[c] ? firstResistances[c]->milliohms : 0;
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
        record.capacityTests.push_back(test);
    }
    if (!d.singleSession) {
        for (std::size_t c = 0; c < kCells; ++c) {
            const CellFigures& cell = d.cells[c];
            if (cell.relativeResistance && cell.resistance) {
                record.resistances[c] =
                    history::ResistanceRecord{*cell.resistance, cell.steps, now};
            }
        }
    }
    return record;
}

}  // namespace bms::diagnosis
