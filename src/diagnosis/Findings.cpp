// The cell findings: a sense lead between neighbours, high resistance, low capacity, a leak,
// and the board's stale capacity. Each severity is judged on the figure's interval.

#include <algorithm>
#include <cmath>
#include <map>

#include "diagnosis/Judging.h"
#include "diagnosis/Thresholds.h"

namespace bms::diagnosis {

using namespace limits;

// Looks for a fault in the sense lead shared by two neighbours. An error on that lead adds to one
// cell's reading what it takes from the other's, so +40 mV and -38 mV leave a sum of only 2 mV,
// while two really deviating cells would seldom cancel. Rest voltages are tried first, then the
// steps under load. The flags in wired are only ever set here, never cleared, and JudgeResistance,
// JudgeLeaks and JudgeImbalance skip the flagged cells, so this has to run before them.
void JudgeWiring(const StepResult& steps, bool stepsEnough, const RestResult& rests, Diagnosis& d,
                 std::array<bool, kCells>& wired) {
    // The bound n + 1 < kCells keeps the upper neighbour in range. Cells already flagged are not
    // skipped, so a middle cell can be part of two findings, one with each neighbour.
    for (std::size_t n = 0; n + 1 < kCells; ++n) {
        const int cellA = static_cast<int>(n) + 1, cellB = cellA + 1;
        const auto& a = rests.deviationMv[n];
        const auto& b = rests.deviationMv[n + 1];
        // All conditions must hold: opposite signs, both beyond the fine limit, a sum near zero,
        // and both steady over the rests. The ranges are dereferenced once both deviations are
        // known, which relies on the two being filled together.
        if (a && b && (*a > 0) != (*b > 0) && std::abs(*a) > kRestFineMv &&
            std::abs(*b) > kRestFineMv && std::abs(*a + *b) <= kWiringSumMv &&
            *rests.deviationRangeMv[n] <= kWiringSteadyMv &&
            *rests.deviationRangeMv[n + 1] <= kWiringSteadyMv) {
            // A fault needs both cells beyond the larger limit; one cell alone beyond it stays
            // high. The rest rule never gives a mere watch.
            const bool fault = std::abs(*a) > kRestImbalanceMv && std::abs(*b) > kRestImbalanceMv;
            AddFinding(d, FindingKind::Wiring, cellA, fault ? Severity::Fault : Severity::High,
                       "at rest " + CellText(cellA) + " reads " + Num(*a, 0) + " mV and " +
                           CellText(cellB) + " " + Num(*b, 0) +
                           " mV from the median cell, their sum " + Num(*a + *b, 0) +
                           " mV (within " + Num(kWiringSumMv, 0) + " mV), each steady within " +
                           Num(kWiringSteadyMv, 0) +
                           " mV over the rests: one sense lead between them",
                       "check the sense wiring of cells " + std::to_string(cellA) + " and " +
                           std::to_string(cellB));
            // The continue keeps the same pair from being reported a second time by the load rule
            // below.
            wired[n] = wired[n + 1] = true;
            continue;
        }
        // The load rule needs enough steps and every figure its text quotes. pairSumMv is indexed
        // by the lower cell of the pair.
        if (!stepsEnough || !steps.relative[n] || !steps.relative[n + 1] || !steps.pairSumMv[n] ||
            !steps.deviationMv[n] || !steps.deviationMv[n + 1]) {
            continue;
        }
        // Working with the distance from 1 lets a cell below the median count like one above:
        // relative resistances of 1.30 and 0.72 become +0.30 and -0.28. The watch threshold is
        // shifted the same way.
        const double ra = *steps.relative[n] - 1, rb = *steps.relative[n + 1] - 1;
        const double watch = kRelResistanceWatch - 1;
        if ((ra > 0) != (rb > 0) && std::abs(ra) >= watch && std::abs(rb) >= watch &&
            std::abs(*steps.pairSumMv[n]) <= kWiringSumMv) {
            // Adding 1 back makes the larger distance comparable with the ratio thresholds again.
            // For +0.30 and -0.28 the worst is 1.30; a low reading of 0.60 would count as 1.40.
            const double worst = 1 + std::max(std::abs(ra), std::abs(rb));
            AddFinding(d, FindingKind::Wiring, cellA,
                       worst >= kRelResistanceFault  ? Severity::Fault
                       : worst >= kRelResistanceHigh ? Severity::High
                                                     : Severity::Watch,
                       "under load " + CellText(cellA) + " steps " + Num(*steps.deviationMv[n], 1) +
                           " mV and " + CellText(cellB) + " " + Num(*steps.deviationMv[n + 1], 1) +
                           " mV off the median cell (relative resistance " +
                           Num(*steps.relative[n], 2) + " and " + Num(*steps.relative[n + 1], 2) +
                           "), their sum " + Num(*steps.pairSumMv[n], 1) + " mV (within " +
                           Num(kWiringSumMv, 0) + " mV): the resistance is in a shared sense lead",
                       "check the sense wiring of cells " + std::to_string(cellA) + " and " +
                           std::to_string(cellB));
            wired[n] = wired[n + 1] = true;
        }
    }
}

namespace {

// The start of the visit holding time, when the pack's visits are known.
std::optional<std::int64_t> VisitStartOf(const PackFacts& facts, std::int64_t time) {
    // Both ends of a visit are inclusive. A time that falls between visits, or an empty list,
    // gives no value, and the caller then falls back to the time itself.
    for (const auto& [start, end] : facts.visitRanges) {
        if (time >= start && time <= end) {
            return start;
        }
    }
    return std::nullopt;
}

// The figure the absolute rule compares a cell with: the pack's first visit's, never the
// diagnosed visit's own. From the history when it holds one of an earlier visit, else from
// the first of the visits diagnosed when the range spans more than one.
struct Baseline {
    // Left empty when there is no earlier figure, in which case JudgeResistance judges the cell by
    // its relative resistance alone.
    std::optional<double> mohm;
    bool firstVisit = false;  // the diagnosed range starts at the pack's first figures
};

// Tries the stored first figure, then the first diagnosed visit, and otherwise reports that there
// is nothing earlier. The choice is made per cell, so cells of one pack can end up with baselines
// from different sources.
Baseline BaselineOf(const PackFacts& facts, const Diagnosis& d, std::size_t c) {
    Baseline baseline;
    // Zero or less stands for no stored figure for this cell.
    const double stored = facts.firstResistance ? (*facts.firstResistance)[c] : 0.0;
    bool storedIsOwn = false;
    if (stored > 0 && facts.firstResistanceVisit && d.from) {
        // The comparison is with the start of the visit, not with the start of the diagnosed
        // range. If a visit starts at 1000 and the range at 1200, a figure stored for 1000 belongs
        // to that same visit; comparing it with 1200 would take it for an earlier one and measure
        // the visit against itself.
        const std::int64_t diagnosedStart = VisitStartOf(facts, *d.from).value_or(*d.from);
        storedIsOwn = *facts.firstResistanceVisit >= diagnosedStart;
    }
    if (stored > 0 && !storedIsOwn) {
        baseline.mohm = stored;
        return baseline;
    }
    // The first visit serves only when it is marked as a baseline and has a resistance for this
    // cell; a lone visit would be compared with itself.
    if (d.visits.size() >= 2 && d.visits.front().baseline && d.visits.front().resistance[c]) {
        baseline.mohm = d.visits.front().resistance[c];
        return baseline;
    }
    baseline.firstVisit = true;
    return baseline;
}

}  // namespace

// Grades each cell twice: against the other cells by relative resistance, then against its own
// earliest figure by absolute resistance. The second catches a pack whose cells have all aged
// together, where every ratio stays near 1. The uncertainties come from d.cells, so those figures
// must be filled in before this runs.
void JudgeResistance(const StepResult& steps, const PackFacts& facts, Diagnosis& d,
                     const std::array<bool, kCells>& wired) {
    for (std::size_t c = 0; c < kCells; ++c) {
        if (wired[c] || !steps.relative[c]) {
            continue;
        }
        const int cell = static_cast<int>(c) + 1;
        const double r = *steps.relative[c];
        const double u = d.cells[c].relativeResistanceUncertainty.value_or(0.0);
        // A missing uncertainty was replaced by 0 above, which makes the interval a single point.
        std::optional<Severity> severity =
            Grade(r, u, kRelResistanceWatch, kRelResistanceHigh, kRelResistanceFault);
        std::string rule = "relative resistance " + Num(r, 2) + IntervalText(u, 2);
        if (severity) {
            rule += " (watch from " + Num(kRelResistanceWatch, 2) + ", high from " +
                    Num(kRelResistanceHigh, 2) + ", fault from " + Num(kRelResistanceFault, 2) +
                    ": " + SeverityName(*severity) +
                    (u > 0 ? ", the whole interval beyond the threshold" : "") + ")";
        }
        // The evidence is added whatever the grade, because the absolute rule below may still turn
        // an ungraded cell into a finding with this text.
        rule += ", from " + std::to_string(steps.steps[c]) + " current steps in " +
                std::to_string(steps.stepSessions) + " sessions";
        if (steps.mohm25[c]) {
            rule += "; resistance (2-10 s) " + Num(*steps.mohm25[c], 1) + " mOhm at 25 C";
            const Baseline baseline = BaselineOf(facts, d, c);
            if (baseline.mohm) {
                rule += ", the pack's first visit's " + Num(*baseline.mohm, 1) + " mOhm";
                const double ru = d.cells[c].resistanceUncertainty.value_or(0.0);
                // With a ratio of 2, for illustration, a baseline of 10 mOhm sets the limit at 20.
                // Then 23 +- 2 is a fault, since its lower end 21 reaches the limit, and 19 +- 2
                // is a watch, since only its upper end does. The watch branch takes the larger of
                // the two severities, so a high from the relative rule is kept.
                const double limit = kAbsResistanceFaultRatio * *baseline.mohm;
                if (*steps.mohm25[c] - ru >= limit) {
                    severity = Severity::Fault;
                    rule += " (>= " + Num(kAbsResistanceFaultRatio, 0) + " x: fault)";
                } else if (*steps.mohm25[c] + ru >= limit) {
                    // The interval straddles the limit: worth watching, not yet a fault.
                    severity = std::max(severity.value_or(Severity::Watch), Severity::Watch);
                    rule += " (" + Num(kAbsResistanceFaultRatio, 0) + " x within its interval" +
                            IntervalText(ru, 1) + " mOhm: watch)";
                }
            } else if (severity) {
                rule +=
                    "; this is the pack's first visit: no earlier figure to compare with, this "
                    "one is the baseline";
            }
        }
        // Neither rule objected, so the text gathered so far is dropped.
        if (!severity) {
            continue;
        }
        if (d.cells[c].restDeviation) {
            rule += "; at rest " + Num(*d.cells[c].restDeviation, 0) + " mV from the median";
        }
        std::string action =
            *severity == Severity::Watch ? "measure again at the next visit" : ReplaceText(cell);
        // For the first and last cell the cheap check of the main lead is put in front of the
        // action, so that a poor connection is ruled out before a group is replaced.
        if (cell == 1 || cell == kCells) {
            action = "check the main lead's connection at cell " + std::to_string(cell) +
                     " first (its sense path includes it); then " + action;
        }
        AddFinding(d, FindingKind::HighResistance, cell, *severity, rule, action);
    }
}

// Low capacity from the groups' own capacities against the median group's, judged on the
// interval: the severity whose bound the whole interval lies below, watch when it straddles.
std::vector<int> JudgeGroupCapacity(Diagnosis& d) {
    // Collects the cells that got a finding. JudgeImbalance takes such a list and passes over its
    // cells, so that a weak group is not also reported as out of balance.
    std::vector<int> cells;
    for (const CellFigures& c : d.cells) {
        if (!c.capacity || !c.relativeCapacity || !c.capacityUncertainty) {
            continue;
        }
        const double rc = *c.relativeCapacity;
        // The capacity's relative error is carried over to the ratio. A group at 0.88 holding 3520
        // +- 176 mAh has a 5 % error, so its upper end is 0.924: by the bounds in the text that is
        // a watch, although 0.88 itself lies below 0.90.
        const double upper = rc * (1 + *c.capacityUncertainty / *c.capacity);
        // Entry is decided by the ratio itself and not by the interval: a cell just above the
        // watch bound is not reported however wide its interval is.
        if (rc >= kRelCapacityWatch) {
            continue;
        }
        // Tested from the strictest bound down, so the first match is the most severe one that the
        // whole interval supports.
        const Severity severity = upper < kRelCapacityFault  ? Severity::Fault
                                  : upper < kRelCapacityHigh ? Severity::High
                                                             : Severity::Watch;
        AddFinding(
            d, FindingKind::LowCapacity, c.cell, severity,
            CellText(c.cell) + " holds " + Num(*c.capacity, 0) + " +- " +
                Num(*c.capacityUncertainty, 0) + " mAh, " + Num(rc, 2) +
                " of the median group's (< 0.95: watch, < 0.90: high, < 0.80: fault, judged on "
                "the interval's upper end " +
                Num(upper, 2) + "), from the charge between relaxed rests" +
                (c.capacityEstimate ? " (short rests, extrapolated: an estimate)" : ""),
            severity == Severity::Watch ? "test the capacity again at the next visit"
                                        : ReplaceText(c.cell));
        cells.push_back(c.cell);
    }
    return cells;
}

// Chooses between two methods. As soon as one cell has a measured capacity of its own, only those
// measurements count and cells without one go unjudged. Otherwise it counts which cell limited the
// recent full tests. Both return the cells reported.
std::vector<int> JudgeLowCapacity(Diagnosis& d) {
    if (std::any_of(d.cells.begin(), d.cells.end(),
                    [](const CellFigures& c) { return c.capacity.has_value(); })) {
        return JudgeGroupCapacity(d);
    }
    // Only complete, measured runs from full to empty can tell which cell is weakest.
    // ClassifyTests may change a test's kind to a cut-out under load, so it has to come first for
    // such tests to be left out here.
    std::vector<const CapacityTest*> full;
    for (const CapacityTest& test : d.capacityTests) {
        if (!test.estimate && test.complete && test.limitingCell &&
            test.kind == TestKind::FullToEmpty) {
            full.push_back(&test);
        }
    }
    // Capping at the number of tests keeps the start index below from wrapping under zero. The
    // loop then covers the tail of the list, which is the newest tests when they are stored in
    // time order.
    const std::size_t last = std::min<std::size_t>(full.size(), kLimitingOfLast);
    std::map<int, int> times;
    for (std::size_t i = full.size() - last; i < full.size(); ++i) {
        ++times[*full[i]->limitingCell];
    }
    // With fewer tests than the required count, all of them must agree: a single test needs one
    // mention. With no tests the map is empty and nothing is judged.
    const int needed = std::min<int>(kLimitingMinTimes, static_cast<int>(last));
    std::vector<int> cells;
    for (const auto& [cell, count] : times) {
        if (count < needed) {
            continue;
        }
        const CellFigures& figures = d.cells[static_cast<std::size_t>(cell - 1)];
        const auto& rc = figures.relativeCapacity;
        if (!rc) {
            continue;
        }
        // The ratio's interval from the group's own capacity, where it has one.
        const double u = figures.capacity && figures.capacityUncertainty && *figures.capacity > 0
                             ? *rc * *figures.capacityUncertainty / *figures.capacity
                             : 0.0;
        // Grade takes larger values as worse, while a low capacity is the bad case, so ratio and
        // bounds are all negated. With bounds of 0.95, 0.90 and 0.80, a ratio of 0.85 becomes
        // -0.85, which is past -0.95 and -0.90 but not past -0.80: high.
        const auto severity =
            Grade(-*rc, u, -kRelCapacityWatch, -kRelCapacityHigh, -kRelCapacityFault);
        if (!severity) {
            continue;
        }
        AddFinding(d, FindingKind::LowCapacity, cell, *severity,
                   CellText(cell) + " limited " + std::to_string(count) + " of the last " +
                       std::to_string(last) + " capacity tests; its capacity is " + Num(*rc, 2) +
                       IntervalText(u, 2) + " of the median cell's (watch below " +
                       Num(kRelCapacityWatch, 2) + ", high below " + Num(kRelCapacityHigh, 2) +
                       ", fault below " + Num(kRelCapacityFault, 2) + ": " +
                       SeverityName(*severity) +
                       "), from the rested voltages before and after the last test",
                   *severity == Severity::Watch ? "test the capacity again at the next visit"
                                                : ReplaceText(cell));
        cells.push_back(cell);
    }
    return cells;
}

// Reports cells that lose charge at rest faster than the others. Flagged cells are left out
// because their voltage, from which a drift would be read, is suspect.
void JudgeLeaks(const RestResult& rests, Diagnosis& d, const std::array<bool, kCells>& wired) {
    for (std::size_t c = 0; c < kCells; ++c) {
        const auto& leak = rests.leakMa[c];
        // Judged on the interval's lower end.
        const double low = leak ? *leak - rests.leakUncertaintyMa[c].value_or(0.0) : 0.0;
        // The lower end of the interval must reach the least leak, and the leak must also stand
        // out from the scatter of the other cells. A drift that brings a cell closer to the others
        // is not reported. The test for a missing leak comes before the dereference, so the order
        // matters.
        if (wired[c] || !leak || low < kLeakMinMa ||
            *leak < kLeakScatterTimes * rests.leakScatterMa || rests.leakReducesImbalance[c]) {
            continue;
        }
        const int cell = static_cast<int>(c) + 1;
        const double u = d.cells[c].leakUncertainty.value_or(0.0);
        // Straddling the least leak judged is a watch; beyond it, high or a fault.
        const auto severity = Grade(*leak, u, kLeakMinMa, kLeakMinMa, kLeakFaultMa);
        if (!severity) {
            continue;
        }
        // The span is in seconds: 259200 s print as 3.0 days.
        AddFinding(d, FindingKind::SelfDischarge, cell, *severity,
                   CellText(cell) + " drifted down against the others at rest over " +
                       Num(static_cast<double>(rests.leakSpanS) / 86400.0, 1) +
                       " days: a leak of " + Num(*leak, 1) + IntervalText(u, 1) +
                       " mA (>= " + Num(kLeakMinMa, 0) + " mA and >= " + Num(kLeakScatterTimes, 0) +
                       " x the other cells' scatter of " + Num(rests.leakScatterMa, 2) + " mA)",
                   *severity == Severity::Watch ? "measure the leak again after a longer rest"
                                                : ReplaceText(cell));
    }
}

// Compares the capacity the board believes in with the newest usable test. Without a rated
// capacity there is no scale for the allowed difference, so nothing is judged.
void JudgeBoardCapacity(Diagnosis& d) {
    if (!d.ratedCapacity) {
        return;
    }
    for (auto it = d.capacityTests.rbegin(); it != d.capacityTests.rend(); ++it) {
        // A cut-out under load is what the pack gave at that load, not what it holds.
        if (!it->complete || !it->boardFullChargeCapacity || it->kind != TestKind::FullToEmpty) {
            continue;
        }
        // Positive when the board claims more than was measured; both directions count. With a
        // share of 0.1, for illustration, and 5000 mAh rated, 4600 against a measured 4000 mAh is
        // 600 off and beyond the 500 allowed.
        const double off = *it->boardFullChargeCapacity - it->capacity;
        if (std::abs(off) > kBoardStaleShare * *d.ratedCapacity) {
            AddFinding(d, FindingKind::BoardStale, std::nullopt, Severity::Watch,
                       "the board's full-charge capacity " +
                           std::to_string(*it->boardFullChargeCapacity) + " mAh is " +
                           Num(std::abs(off), 0) + " mAh off the measured " + Num(it->capacity, 0) +
                           " mAh (more than " + Num(kBoardStaleShare * 100, 0) + " % of rated " +
                           std::to_string(*d.ratedCapacity) + " mAh)",
                       "let the board learn its capacity again: a full charge, a discharge to its "
                       "cut-off and a full charge");
        }
        // The search ends at the newest usable test whether or not it gave a finding, so an older
        // mismatch the board has since corrected is not brought up again.
        return;
    }
}

}  // namespace bms::diagnosis
