#include "diagnosis/Diagnose.h"

#include <algorithm>
#include <map>

#include "diagnosis/Analysis.h"
#include "diagnosis/Thresholds.h"

namespace bms::diagnosis {

using namespace limits;

Diagnosis Diagnose(const PackSeries& series, const std::string& serialNumber,
                   const PackFacts& facts) {
    const std::vector<Sample>& s = series.samples();
    Diagnosis d;
    d.serialNumber = serialNumber;
    d.readings = static_cast<std::int64_t>(s.size());
    if (!s.empty()) {
        d.from = s.front().time;
        d.to = s.back().time;
    }
    d.utcOffset = series.lastUtcOffset();
    const std::int32_t highestCell =
        std::max(series.highestCellMv(), facts.highestCellEver.value_or(0));
    d.chemistry = facts.chemistry             ? *facts.chemistry
                  : highestCell > kNmcAboveMv ? Chemistry::Nmc
                                              : Chemistry::Unknown;
    const std::int32_t highestFullCharge =
        std::max(series.highestFullCharge(), facts.highestFullChargeEver.value_or(0));
    if (facts.ratedCapacityMah) {
        d.ratedCapacity = *facts.ratedCapacityMah;
        d.ratedCapacitySource = RatedSource::Set;
    } else if (highestFullCharge > 0) {
        d.ratedCapacity = highestFullCharge;
        d.ratedCapacitySource = RatedSource::Board;
    }
    for (int c = 0; c < kCells; ++c) {
        d.cells[static_cast<std::size_t>(c)].cell = c + 1;
    }
    if (s.empty()) {
        return d;
    }

    Context context{s, d.chemistry, std::nullopt, 0, 0, 0, false};
    if (d.ratedCapacity && *d.ratedCapacity > 0) {
        context.ratedMah = *d.ratedCapacity;
    }
    context.restMaxMa = context.ratedMah ? *context.ratedMah * kRestMaxC : kRestFallbackMa;
    context.restMinS = d.chemistry == Chemistry::Lfp ? kLfpRestS : kNmcRestS;
    const std::vector<RestSpan> rests = FindRests(context, context.restMinS);
    if (const auto offset = MeasureOffset(context, rests)) {
        context.offsetMa = *offset;
        context.offsetMeasured = true;
        d.currentOffsetMa = *offset;
    }

    const StepResult steps = MeasureSteps(context);
    d.sessions = steps.sessions;
    d.acceptedSteps = steps.accepted;
    d.singleSession = steps.sessions <= 1 && *d.to - *d.from <= kBenchMaxS;

    for (std::size_t c = 0; c < kCells; ++c) {
        context.cellMohm[c] = steps.mohm25[c].value_or(0.0);
    }
    d.capacityTests = FindCapacityTests(context, rests);
    const bool anyFull = std::any_of(d.capacityTests.begin(), d.capacityTests.end(),
                                     [](const CapacityTest& t) { return t.complete; });
    if (!anyFull) {
        for (const CapacityTest& test :
             FindPartialCycles(context, FindRests(context, kPartialRestS))) {
            d.capacityTests.push_back(test);
        }
    }

    // A cell's capacity: the last complete test's, else the rated one.
    double cellCapacity = context.ratedMah.value_or(0);
    for (const CapacityTest& test : d.capacityTests) {
        if (test.complete) {
            cellCapacity = test.capacity;
        }
    }
    // A bench check has no long rest: its quiet stretches are the best it has.
    const RestResult restFigures = MeasureRests(
        context, rests.empty() && d.singleSession ? FindRests(context, 0) : rests, cellCapacity);

    const bool stepsShown =
        steps.accepted > 0 && (d.singleSession || (steps.accepted >= kResistanceMinSteps &&
                                                   steps.stepSessions >= kResistanceMinSessions));
    const auto capacities = RelativeCapacities(d.capacityTests);
    for (std::size_t c = 0; c < kCells; ++c) {
        CellFigures& cell = d.cells[c];
        cell.steps = steps.steps[c];
        if (stepsShown) {
            cell.relativeResistance = steps.relative[c];
            cell.resistance = steps.mohm25[c];
        }
        cell.restDeviation = restFigures.deviationMv[c];
        cell.relativeCapacity = capacities[c];
        cell.leak = restFigures.leakMa[c];
    }
    d.visits = MeasureVisits(context, facts, steps);
    Judge(context, steps, restFigures, facts, d);
    return d;
}

history::Result<std::vector<Diagnosis>> DiagnoseStore(
    history::HistoryStore& store, const history::ReadingFilter& filter,
    const std::function<PackFacts(const std::string& serialNumber)>& facts) {
    std::map<std::string, PackSeries, std::less<>> packs;
    // The last pack's series is kept at hand: readings of one pack come in long runs.
    PackSeries* current = nullptr;
    const std::string* currentSerial = nullptr;
    const history::Status read =
        store.QueryFigures(filter, [&](const history::ReadingFigures& figures) {
            if (!figures.serialNumber) {
                return true;
            }
            if (!current || *currentSerial != *figures.serialNumber) {
                auto it = packs.find(*figures.serialNumber);
                if (it == packs.end()) {
                    it = packs.emplace(*figures.serialNumber, PackSeries{}).first;
                }
                current = &it->second;
                currentSerial = &it->first;
            }
            current->Add(figures);
            return true;
        });
    if (!read) {
        return read;
    }
    std::vector<Diagnosis> result;
    for (const auto& [serial, series] : packs) {
        result.push_back(Diagnose(series, serial, facts(serial)));
    }
    return result;
}

}  // namespace bms::diagnosis
