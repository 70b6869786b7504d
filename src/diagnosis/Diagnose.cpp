#include "diagnosis/Diagnose.h"

#include <algorithm>
#include <cmath>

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
    d.chemistry = facts.chemistry.value_or(Chemistry::Unknown);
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

    // Until the rests say otherwise, NMC's slope tells a rest from a small true current: it
    // only makes the flat-voltage test more willing.
    Context context{s, facts.chemistry.value_or(Chemistry::Nmc), std::nullopt, 0, 0, 0, false};
    if (d.ratedCapacity && *d.ratedCapacity > 0) {
        context.ratedMah = *d.ratedCapacity;
    }
    context.restMaxMa = context.ratedMah ? *context.ratedMah * kRestMaxC : kRestFallbackMa;
    const auto measureOffset = [&] {
        context.offsetMa = 0;
        context.offsetMeasured = false;
        context.offsetUncertaintyMa = kUnmeasuredOffsetMa;
        if (const auto offset = MeasureOffset(context)) {
            context.offsetMa = offset->ma;
            context.offsetMeasured = true;
            context.offsetUncertaintyMa = offset->uncertaintyMa;
        }
    };
    measureOffset();
    std::vector<Anchor> anchors = FindAnchors(context, FindRests(context, kAnchorMinRestS));
    if (!facts.chemistry) {
        d.chemistry = ChemistryFromRests(context, anchors, context.ratedMah.value_or(0));
        if (d.chemistry != context.chemistry) {
            context.chemistry = d.chemistry;
            measureOffset();
            anchors = FindAnchors(context, FindRests(context, kAnchorMinRestS));
        }
    }
    // The same-voltage rests' net charge checks the flat rests' figure; the two are weighed by
    // their intervals.
    if (const auto fromCharge = OffsetFromCharge(context, anchors)) {
        double ma = fromCharge->ma, u = fromCharge->uncertaintyMa;
        if (context.offsetMeasured) {
            const double wa = 1 / (u * u);
            const double wb = 1 / (context.offsetUncertaintyMa * context.offsetUncertaintyMa);
            ma = (fromCharge->ma * wa + context.offsetMa * wb) / (wa + wb);
            u = 1 / std::sqrt(wa + wb);
        }
        context.offsetMa = ma;
        context.offsetUncertaintyMa = u;
        context.offsetMeasured = true;
    }
    if (context.offsetMeasured) {
        d.currentOffsetMa = context.offsetMa;
        d.currentOffsetUncertaintyMa = context.offsetUncertaintyMa;
    }
    context.restMinS = d.chemistry == Chemistry::Lfp ? kLfpRestS : kNmcRestS;
    const std::vector<RestSpan> rests = FindRests(context, context.restMinS);

    const StepResult steps = MeasureSteps(context);
    d.sessions = steps.sessions;
    d.acceptedSteps = steps.accepted;
    d.singleSession = steps.sessions <= 1 && *d.to - *d.from <= kBenchMaxS;
    d.fromBenchTest = facts.guidedSession;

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
    ClassifyTests(context, anchors, d.capacityTests);
    const GroupCapacities groups = MeasureGroupCapacities(context, anchors);

    // The pack's capacity: its weakest group's. Without group figures, the last test that
    // emptied the pack at 15-35 C (else any that emptied it) stands in.
    std::optional<std::size_t> weakest;
    for (std::size_t c = 0; c < kCells; ++c) {
        if (groups.mah[c] && (!weakest || *groups.mah[c] < *groups.mah[*weakest])) {
            weakest = c;
        }
    }
    if (weakest) {
        d.capacity = groups.mah[*weakest];
        d.capacityUncertainty = groups.uncertaintyMah[*weakest];
        d.stateOfHealthOutsideTemperature = groups.outsideTemperature;
    } else {
        const CapacityTest* best = nullptr;
        bool bestInBand = false;
        for (const CapacityTest& test : d.capacityTests) {
            if (!test.complete || test.estimate || test.kind != TestKind::FullToEmpty) {
                continue;
            }
            const bool inBand = test.temperature && *test.temperature * 10 >= kSohMinTempTenths &&
                                *test.temperature * 10 <= kSohMaxTempTenths;
            if (!best || inBand || !bestInBand) {
                best = &test;
                bestInBand = bestInBand || inBand;
            }
        }
        if (best) {
            d.capacity = best->capacity;
            d.capacityUncertainty = best->uncertainty;
            d.stateOfHealthOutsideTemperature = !bestInBand;
        }
    }
    if (d.capacity && d.ratedCapacity && *d.ratedCapacity > 0) {
        d.measuredStateOfHealth = *d.capacity / *d.ratedCapacity * 100.0;
        d.stateOfHealthUncertainty = *d.capacityUncertainty / *d.ratedCapacity * 100.0;
    }

    // A group's capacity: its own, else the pack's (or the rated one), for turning drift into a
    // leak current.
    std::array<double, kCells> cellCapacity{};
    std::vector<float> known;
    for (std::size_t c = 0; c < kCells; ++c) {
        if (groups.mah[c]) {
            known.push_back(static_cast<float>(*groups.mah[c]));
        }
    }
    const auto medianGroup = Median(known);
    for (std::size_t c = 0; c < kCells; ++c) {
        cellCapacity[c] = groups.mah[c].value_or(
            medianGroup.value_or(d.capacity.value_or(context.ratedMah.value_or(0))));
    }
    // A bench check has no long rest: its quiet stretches are the best it has.
    const RestResult restFigures = MeasureRests(
        context, rests.empty() && d.singleSession ? FindRests(context, 0) : rests, cellCapacity);

    const bool stepsShown =
        steps.accepted > 0 && (d.singleSession || (steps.accepted >= kResistanceMinSteps &&
                                                   steps.stepSessions >= kResistanceMinSessions));
    const auto capacities = RelativeCapacities(d.capacityTests);
    if (stepsShown) {
        d.resistanceSeconds = steps.mohmSeconds;
    }
    for (std::size_t c = 0; c < kCells; ++c) {
        CellFigures& cell = d.cells[c];
        cell.steps = steps.steps[c];
        if (stepsShown) {
            cell.relativeResistance = steps.relative[c];
            cell.relativeResistanceUncertainty = steps.relativeUncertainty[c];
            cell.resistance = steps.mohm25[c];
            cell.resistanceUncertainty = steps.mohmUncertainty[c];
            cell.resistanceOutsideCorrection = steps.mohmOutsideCorrection && steps.mohm25[c];
        }
        cell.restDeviation = restFigures.deviationMv[c];
        cell.capacity = groups.mah[c];
        cell.capacityUncertainty = groups.uncertaintyMah[c];
        cell.capacityEstimate = groups.estimate[c];
        // Against the median group, from the groups' own capacities where there are any (every
        // anchored pair counts, partial cycles too), else from the last test's swings.
        if (groups.mah[c] && medianGroup) {
            cell.relativeCapacity = *groups.mah[c] / *medianGroup;
        } else {
            cell.relativeCapacity = capacities[c];
        }
        cell.leak = restFigures.leakMa[c];
        cell.leakUncertainty = restFigures.leakUncertaintyMa[c];
        cell.leakNeedsDays = restFigures.leakNeedsDays;
    }
    d.visits = MeasureVisits(context, facts, steps);
    Judge(context, steps, restFigures, facts, d);
    return d;
}

history::Result<std::vector<Diagnosis>> DiagnoseStore(
    history::HistoryStore& store, const history::ReadingFilter& filter,
    const std::function<PackFacts(const std::string& serialNumber)>& facts) {
    // One pack at a time, its room reserved from the index's count: memory holds one pack's
    // series, exactly as long as it needs to be, and each pack's readings are read through
    // the index on pack and time.
    auto packs = store.CountReadingsByPack(filter);
    if (!packs) {
        return packs.status();
    }
    std::vector<Diagnosis> result;
    for (const history::PackCount& pack : *packs) {
        history::ReadingFilter one = filter;
        one.serialNumber = pack.serialNumber;
        PackSeries series;
        // Readings recorded since the count are read too; the room grows for them.
        series.Reserve(static_cast<std::size_t>(pack.readings));
        const history::Status read =
            store.QueryFigures(one, [&series](const history::ReadingFigures& figures) {
                series.Add(figures);
                return true;
            });
        if (!read) {
            return read;
        }
        if (!series.samples().empty()) {
            result.push_back(Diagnose(series, pack.serialNumber, facts(pack.serialNumber)));
        }
    }
    return result;
}

}  // namespace bms::diagnosis
