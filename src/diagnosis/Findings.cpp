// Judging the figures: which cell is weak and how, what to do about it, and the verdict.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "diagnosis/Analysis.h"
#include "diagnosis/Thresholds.h"

namespace bms::diagnosis {

using namespace limits;

namespace {

// As the report and the JSON round: half away from zero, never a negative zero.
std::string Num(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    double shown = std::round(value * scale) / scale;
    shown = shown == 0 ? 0.0 : shown;
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, shown);
    return text;
}

std::string Cell(int cell) {
    return "cell " + std::to_string(cell);
}

std::string Replace(int cell) {
    return "replace cell group " + std::to_string(cell);
}

void Add(Diagnosis& d, FindingKind kind, std::optional<int> cell, Severity severity,
         std::string rule, std::string action) {
    Finding f;
    f.kind = kind;
    f.cell = cell;
    f.severity = severity;
    f.rule = std::move(rule);
    f.action = std::move(action);
    d.findings.push_back(std::move(f));
}

// Neighbours whose deviations mirror each other: a sense lead shared by both reads wrong.
void JudgeWiring(const StepResult& steps, bool stepsEnough, const RestResult& rests, Diagnosis& d,
                 std::array<bool, kCells>& wired) {
    for (std::size_t n = 0; n + 1 < kCells; ++n) {
        const int cellA = static_cast<int>(n) + 1, cellB = cellA + 1;
        const auto& a = rests.deviationMv[n];
        const auto& b = rests.deviationMv[n + 1];
        if (a && b && (*a > 0) != (*b > 0) && std::abs(*a) > kRestFineMv &&
            std::abs(*b) > kRestFineMv && std::abs(*a + *b) <= kWiringSumMv &&
            *rests.deviationRangeMv[n] <= kWiringSteadyMv &&
            *rests.deviationRangeMv[n + 1] <= kWiringSteadyMv) {
            const bool fault = std::abs(*a) > kRestImbalanceMv && std::abs(*b) > kRestImbalanceMv;
            Add(d, FindingKind::Wiring, cellA, fault ? Severity::Fault : Severity::High,
                "at rest " + Cell(cellA) + " reads " + Num(*a, 0) + " mV and " + Cell(cellB) + " " +
                    Num(*b, 0) + " mV from the median cell, their sum " + Num(*a + *b, 0) +
                    " mV (within " + Num(kWiringSumMv, 0) + " mV), each steady within " +
                    Num(kWiringSteadyMv, 0) + " mV over the rests: one sense lead between them",
                "check the sense wiring of cells " + std::to_string(cellA) + " and " +
                    std::to_string(cellB));
            wired[n] = wired[n + 1] = true;
            continue;
        }
        if (!stepsEnough || !steps.relative[n] || !steps.relative[n + 1] || !steps.pairSumMv[n] ||
            !steps.deviationMv[n] || !steps.deviationMv[n + 1]) {
            continue;
        }
        const double ra = *steps.relative[n] - 1, rb = *steps.relative[n + 1] - 1;
        const double watch = kRelResistanceWatch - 1;
        if ((ra > 0) != (rb > 0) && std::abs(ra) >= watch && std::abs(rb) >= watch &&
            std::abs(*steps.pairSumMv[n]) <= kWiringSumMv) {
            const double worst = 1 + std::max(std::abs(ra), std::abs(rb));
            Add(d, FindingKind::Wiring, cellA,
                worst >= kRelResistanceFault  ? Severity::Fault
                : worst >= kRelResistanceHigh ? Severity::High
                                              : Severity::Watch,
                "under load " + Cell(cellA) + " steps " + Num(*steps.deviationMv[n], 1) +
                    " mV and " + Cell(cellB) + " " + Num(*steps.deviationMv[n + 1], 1) +
                    " mV off the median cell (relative resistance " + Num(*steps.relative[n], 2) +
                    " and " + Num(*steps.relative[n + 1], 2) + "), their sum " +
                    Num(*steps.pairSumMv[n], 1) + " mV (within " + Num(kWiringSumMv, 0) +
                    " mV): the resistance is in a shared sense lead",
                "check the sense wiring of cells " + std::to_string(cellA) + " and " +
                    std::to_string(cellB));
            wired[n] = wired[n + 1] = true;
        }
    }
}

void JudgeResistance(const StepResult& steps, const PackFacts& facts, Diagnosis& d,
                     const std::array<bool, kCells>& wired) {
    for (std::size_t c = 0; c < kCells; ++c) {
        if (wired[c] || !steps.relative[c]) {
            continue;
        }
        const int cell = static_cast<int>(c) + 1;
        const double r = *steps.relative[c];
        std::optional<Severity> severity;
        std::string rule = "relative resistance " + Num(r, 2);
        if (r >= kRelResistanceFault) {
            severity = Severity::Fault;
            rule += " (>= " + Num(kRelResistanceFault, 2) + ": fault)";
        } else if (r >= kRelResistanceHigh) {
            severity = Severity::High;
            rule += " (>= " + Num(kRelResistanceHigh, 2) + ": high)";
        } else if (r >= kRelResistanceWatch) {
            severity = Severity::Watch;
            rule += " (>= " + Num(kRelResistanceWatch, 2) + ": watch)";
        }
        rule += ", from " + std::to_string(steps.steps[c]) + " current steps in " +
                std::to_string(steps.stepSessions) + " sessions";
        if (steps.mohm25[c]) {
            rule += "; resistance (2-10 s) " + Num(*steps.mohm25[c], 1) + " mOhm at 25 C";
            const double first = facts.firstResistance ? (*facts.firstResistance)[c] : 0.0;
            if (first > 0) {
                rule += ", its first stored " + Num(first, 1) + " mOhm";
                if (*steps.mohm25[c] >= kAbsResistanceFaultRatio * first) {
                    severity = Severity::Fault;
                    rule += " (>= " + Num(kAbsResistanceFaultRatio, 0) + " x: fault)";
                }
            }
        }
        if (!severity) {
            continue;
        }
        if (d.cells[c].restDeviation) {
            rule += "; at rest " + Num(*d.cells[c].restDeviation, 0) + " mV from the median";
        }
        std::string action =
            *severity == Severity::Watch ? "measure again at the next visit" : Replace(cell);
        if (cell == 1 || cell == kCells) {
            action = "check the main lead's connection at cell " + std::to_string(cell) +
                     " first (its sense path includes it); then " + action;
        }
        Add(d, FindingKind::HighResistance, cell, *severity, rule, action);
    }
}

// Low capacity from the groups' own capacities against the median group's, judged on the
// interval: the severity whose bound the whole interval lies below, watch when it straddles.
std::vector<int> JudgeGroupCapacity(Diagnosis& d) {
    std::vector<int> cells;
    for (const CellFigures& c : d.cells) {
        if (!c.capacity || !c.relativeCapacity || !c.capacityUncertainty) {
            continue;
        }
        const double rc = *c.relativeCapacity;
        const double upper = rc * (1 + *c.capacityUncertainty / *c.capacity);
        if (rc >= kRelCapacityWatch) {
            continue;
        }
        const Severity severity = upper < kRelCapacityFault  ? Severity::Fault
                                  : upper < kRelCapacityHigh ? Severity::High
                                                             : Severity::Watch;
        Add(d, FindingKind::LowCapacity, c.cell, severity,
            Cell(c.cell) + " holds " + Num(*c.capacity, 0) + " +- " +
                Num(*c.capacityUncertainty, 0) + " mAh, " + Num(rc, 2) +
                " of the median group's (< 0.95: watch, < 0.90: high, < 0.80: fault, judged on "
                "the interval's upper end " +
                Num(upper, 2) + "), from the charge between relaxed rests" +
                (c.capacityEstimate ? " (short rests, extrapolated: an estimate)" : ""),
            severity == Severity::Watch ? "test the capacity again at the next visit"
                                        : Replace(c.cell));
        cells.push_back(c.cell);
    }
    return cells;
}

std::vector<int> JudgeLowCapacity(Diagnosis& d) {
    if (std::any_of(d.cells.begin(), d.cells.end(),
                    [](const CellFigures& c) { return c.capacity.has_value(); })) {
        return JudgeGroupCapacity(d);
    }
    std::vector<const CapacityTest*> full;
    for (const CapacityTest& test : d.capacityTests) {
        if (!test.estimate && test.complete && test.limitingCell &&
            test.kind == TestKind::FullToEmpty) {
            full.push_back(&test);
        }
    }
    const std::size_t last = std::min<std::size_t>(full.size(), kLimitingOfLast);
    std::map<int, int> times;
    for (std::size_t i = full.size() - last; i < full.size(); ++i) {
        ++times[*full[i]->limitingCell];
    }
    const int needed = std::min<int>(kLimitingMinTimes, static_cast<int>(last));
    std::vector<int> cells;
    for (const auto& [cell, count] : times) {
        if (count < needed) {
            continue;
        }
        const auto& rc = d.cells[static_cast<std::size_t>(cell - 1)].relativeCapacity;
        if (!rc || *rc >= kRelCapacityWatch) {
            continue;
        }
        const Severity severity = *rc < kRelCapacityFault  ? Severity::Fault
                                  : *rc < kRelCapacityHigh ? Severity::High
                                                           : Severity::Watch;
        const char* bound = *rc < kRelCapacityFault  ? "< 0.80: fault"
                            : *rc < kRelCapacityHigh ? "< 0.90: high"
                                                     : "< 0.95: watch";
        Add(d, FindingKind::LowCapacity, cell, severity,
            Cell(cell) + " limited " + std::to_string(count) + " of the last " +
                std::to_string(last) + " capacity tests; its capacity is " + Num(*rc, 2) +
                " of the median cell's (" + bound +
                "), from the rested voltages before and "
                "after the last test",
            severity == Severity::Watch ? "test the capacity again at the next visit"
                                        : Replace(cell));
        cells.push_back(cell);
    }
    return cells;
}

void JudgeImbalance(const RestResult& rests, Diagnosis& d, const std::array<bool, kCells>& wired,
                    const std::vector<int>& lowCapacity) {
    for (std::size_t c = 0; c < kCells; ++c) {
        const int cell = static_cast<int>(c) + 1;
        if (wired[c] ||
            std::find(lowCapacity.begin(), lowCapacity.end(), cell) != lowCapacity.end()) {
            continue;
        }
        const auto& top = rests.topMv[c];
        const auto& bottom = rests.bottomMv[c];
        std::string rule;
        if (d.chemistry == Chemistry::Lfp) {
            if (top && std::abs(*top) > kRestImbalanceMv) {
                rule = "at rest near full " + Cell(cell) + " reads " + Num(*top, 0) +
                       " mV from the median cell (> " + std::to_string(kRestImbalanceMv) +
                       " mV; LFP is judged only at the top of charge)";
            }
        } else if (top && bottom) {
            if ((*top > 0) == (*bottom > 0) && std::abs(*top) > kRestFineMv &&
                std::abs(*bottom) > kRestFineMv) {
                rule = "at rest " + Cell(cell) + " reads " + Num(*top, 0) + " mV near full and " +
                       Num(*bottom, 0) +
                       " mV near empty from the median cell: the same sign at "
                       "both ends (beyond " +
                       std::to_string(kRestFineMv) + " mV) is an offset in state of charge";
            }
        } else if (const auto& dev = d.cells[c].restDeviation;
                   dev && std::abs(*dev) > kRestImbalanceMv) {
            rule = "at rest " + Cell(cell) + " reads " + Num(*dev, 0) +
                   " mV from the median cell (> " + std::to_string(kRestImbalanceMv) + " mV)";
        }
        if (!rule.empty()) {
            Add(d, FindingKind::Imbalance, cell, Severity::Watch, rule,
                "rebalance: a full charge with the board balancing, or charge cell " +
                    std::to_string(cell) + " on its own");
        }
    }
}

void JudgeLeaks(const RestResult& rests, Diagnosis& d, const std::array<bool, kCells>& wired) {
    for (std::size_t c = 0; c < kCells; ++c) {
        const auto& leak = rests.leakMa[c];
        // Judged on the interval's lower end.
        const double low = leak ? *leak - rests.leakUncertaintyMa[c].value_or(0.0) : 0.0;
        if (wired[c] || !leak || low < kLeakMinMa ||
            *leak < kLeakScatterTimes * rests.leakScatterMa || rests.leakReducesImbalance[c]) {
            continue;
        }
        const int cell = static_cast<int>(c) + 1;
        Add(d, FindingKind::SelfDischarge, cell,
            *leak >= kLeakFaultMa ? Severity::Fault : Severity::High,
            Cell(cell) + " drifted down against the others at rest over " +
                Num(static_cast<double>(rests.leakSpanS) / 86400.0, 1) + " days: a leak of " +
                Num(*leak, 1) + " +- " + Num(rests.leakUncertaintyMa[c].value_or(0.0), 1) +
                " mA (>= " + Num(kLeakMinMa, 0) + " mA and >= " + Num(kLeakScatterTimes, 0) +
                " x the other cells' scatter of " + Num(rests.leakScatterMa, 2) + " mA)",
            Replace(cell));
    }
}

void JudgeBoardCapacity(Diagnosis& d) {
    if (!d.ratedCapacity) {
        return;
    }
    for (auto it = d.capacityTests.rbegin(); it != d.capacityTests.rend(); ++it) {
        // A cut-out under load is what the pack gave at that load, not what it holds.
        if (!it->complete || !it->boardFullChargeCapacity || it->kind != TestKind::FullToEmpty) {
            continue;
        }
        const double off = *it->boardFullChargeCapacity - it->capacity;
        if (std::abs(off) > kBoardStaleShare * *d.ratedCapacity) {
            Add(d, FindingKind::BoardStale, std::nullopt, Severity::Watch,
                "the board's full-charge capacity " + std::to_string(*it->boardFullChargeCapacity) +
                    " mAh is " + Num(std::abs(off), 0) + " mAh off the measured " +
                    Num(it->capacity, 0) + " mAh (more than " + Num(kBoardStaleShare * 100, 0) +
                    " % of rated " + std::to_string(*d.ratedCapacity) + " mAh)",
                "let the board learn its capacity again: a full charge, a discharge to its "
                "cut-off and a full charge");
        }
        return;
    }
}

void JudgeVerdict(Diagnosis& d) {
    // The measured state of health is the pack's capacity (its weakest group's) over rated, as
    // Diagnose set it; a cut-out under load never sets it.
    d.verdict = Verdict::NotEnoughData;
    if (d.measuredStateOfHealth) {
        const double soh = *d.measuredStateOfHealth;
        d.verdict = soh >= kSohGood          ? Verdict::Good
                    : soh >= kSohAged        ? Verdict::Aged
                    : soh >= kSohDepreciated ? Verdict::Depreciated
                                             : Verdict::WornOut;
    }
    for (Finding& f : d.findings) {
        const bool lowers = f.severity == Severity::Fault &&
                            (f.kind == FindingKind::HighResistance ||
                             f.kind == FindingKind::Wiring || f.kind == FindingKind::SelfDischarge);
        if (lowers && (d.verdict == Verdict::Good || d.verdict == Verdict::Aged ||
                       d.verdict == Verdict::NotEnoughData)) {
            d.verdict = Verdict::Depreciated;
        }
    }
    // Only from tests outside 15-35 C: no reason to retire a pack.
    if (d.verdict == Verdict::WornOut && !d.stateOfHealthOutsideTemperature) {
        for (Finding& f : d.findings) {
            if (f.action.find("replace cell group") != std::string::npos) {
                f.action = "retire the pack (measured state of health " +
                           Num(*d.measuredStateOfHealth, 0) + " %, below " +
                           Num(kSohDepreciated, 0) + " %): replacing a cell group does not pay";
            }
        }
    }
}

}  // namespace

void Judge(const StepResult& steps, const RestResult& rests, const PackFacts& facts, Diagnosis& d) {
    d.findings.clear();
    // A guided bench test's steps are controlled: resistance and wiring are judged from it
    // alone; what needs history (capacity over tests, leaks, balance over rests) is not.
    const bool guided = facts.guidedSession && steps.accepted >= kGuidedMinSteps &&
                        steps.stepSessions >= kGuidedMinSessions;
    if (d.singleSession && guided) {
        std::array<bool, kCells> wired{};
        JudgeWiring(steps, true, rests, d, wired);
        JudgeResistance(steps, facts, d, wired);
    }
    if (!d.singleSession) {
        std::array<bool, kCells> wired{};
        const bool stepsEnough = guided || (steps.accepted >= kResistanceMinSteps &&
                                            steps.stepSessions >= kResistanceMinSessions);
        JudgeWiring(steps, stepsEnough, rests, d, wired);
        if (stepsEnough) {
            JudgeResistance(steps, facts, d, wired);
        }
        const std::vector<int> low = JudgeLowCapacity(d);
        JudgeImbalance(rests, d, wired, low);
        if (d.chemistry == Chemistry::Nmc) {
            JudgeLeaks(rests, d, wired);
        }
        JudgeBoardCapacity(d);
    }
    JudgeVerdict(d);
}

}  // namespace bms::diagnosis
