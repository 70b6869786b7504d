// The verdict with what lowered it, and the recommendation beside it: keep, rebalance, repair
// (at most two groups replaced) or retire, each with the capacity and state of health the pack
// is expected to give afterwards. A pack that one or two new groups repair is never told to
// retire; replacements are assumed matched to the median group.

#include <algorithm>
#include <cmath>

#include "diagnosis/Judging.h"
#include "diagnosis/Thresholds.h"

namespace bms::diagnosis {

using namespace limits;

namespace {

constexpr std::size_t kMostGroupsReplaced = 2;

Verdict VerdictOf(double stateOfHealth) {
    return stateOfHealth >= kSohGood          ? Verdict::Good
           : stateOfHealth >= kSohAged        ? Verdict::Aged
           : stateOfHealth >= kSohDepreciated ? Verdict::Depreciated
                                              : Verdict::WornOut;
}

bool InTemperatureBand(const CapacityTest& test) {
    return test.temperature && *test.temperature >= kSohMinTemperatureC &&
           *test.temperature <= kSohMaxTemperatureC;
}

// The test the state of health comes from: the latest complete one, a measured test before an
// estimate, one inside the temperature band before one outside; a cut-out under load never
// (it measures the load, not the cells).
const CapacityTest* SohTest(const Diagnosis& d) {
    const CapacityTest* chosen = nullptr;
    const auto better = [](const CapacityTest& test, const CapacityTest* than) {
        if (!than) {
            return true;
        }
        const bool bandTest = !test.temperature || InTemperatureBand(test);
        const bool bandThan = !than->temperature || InTemperatureBand(*than);
        if (bandTest != bandThan) {
            return bandTest;
        }
        return !test.estimate || than->estimate;
    };
    for (const CapacityTest& test : d.capacityTests) {
        if (test.complete && test.kind != TestKind::CutOutUnderLoad && better(test, chosen)) {
            chosen = &test;
        }
    }
    return chosen;
}

// A finding that asks for its group to be replaced.
bool NeedsReplacing(const Finding& f) {
    return f.cell && f.severity != Severity::Watch &&
           (f.kind == FindingKind::HighResistance || f.kind == FindingKind::LowCapacity ||
            f.kind == FindingKind::SelfDischarge);
}

bool LowersVerdict(const Finding& f) {
    return f.severity == Severity::Fault &&
           (f.kind == FindingKind::HighResistance || f.kind == FindingKind::Wiring ||
            f.kind == FindingKind::SelfDischarge || f.kind == FindingKind::Protection);
}

std::string FindingWords(const Finding& f) {
    std::string words = std::string(FindingName(f.kind)) + " " + SeverityName(f.severity);
    if (f.cell) {
        words += " on cell " + std::to_string(*f.cell);
    }
    return words;
}

// Each group's capacity (mAh): its own figure, else its capacity relative to the median group
// times the median group's (the limiting group emptied by the test: the test's capacity over
// its relative capacity).
struct Groups {
    std::array<double, kCells> capacity{};
    double median = 0;
    // Without each group's own capacity: the test's capacity and the charge an imbalance
    // kept out of it (the low group's lack, or the high group's excess that ended the charge).
    std::optional<double> tested;
    double imbalanceMah = 0;
};

std::optional<Groups> GroupsOf(const Diagnosis& d, const CapacityTest* test) {
    Groups groups;
    std::optional<double> median;
    std::vector<float> own;
    for (const CellFigures& c : d.cells) {
        if (c.capacity) {
            own.push_back(static_cast<float>(*c.capacity));
        }
    }
    if (own.size() == static_cast<std::size_t>(kCells)) {
        median = Median(own);
    } else if (test) {
        // The limiting group swung from full to its rested state of charge after the test.
        const double limiting = test->limitingRelativeCapacity.value_or(1.0);
        const double swing =
            test->limitingCellStateOfCharge
                ? std::clamp(1.0 - *test->limitingCellStateOfCharge / 100.0, 0.05, 1.0)
                : 1.0;
        median = limiting > 0 ? test->capacity / (std::min(limiting, 1.0) * swing) : test->capacity;
        groups.tested = test->capacity;
        for (const Finding& f : d.findings) {
            if (f.kind == FindingKind::Imbalance && f.amount) {
                groups.imbalanceMah = std::max(groups.imbalanceMah, std::abs(*f.amount));
            }
        }
    } else if (d.capacity) {
        median = d.capacity;
    }
    if (!median || *median <= 0) {
        return std::nullopt;
    }
    groups.median = *median;
    for (std::size_t c = 0; c < kCells; ++c) {
        const CellFigures& cell = d.cells[c];
        groups.capacity[c] = cell.capacity           ? *cell.capacity
                             : cell.relativeCapacity ? *cell.relativeCapacity * *median
                                                     : *median;
    }
    return groups;
}

Outcome OutcomeOf(const Diagnosis& d, const Groups& groups, const std::vector<int>& replace) {
    Outcome outcome;
    outcome.replace = replace;
    double weakest = groups.median;
    for (std::size_t c = 0; c < kCells; ++c) {
        const int cell = static_cast<int>(c) + 1;
        if (std::find(replace.begin(), replace.end(), cell) == replace.end()) {
            weakest = std::min(weakest, groups.capacity[c]);
        }
    }
    if (groups.tested && replace.empty()) {
        // A rebalance gives the test's charge and what the imbalance kept out, no more than
        // the weakest group holds.
        weakest = std::min(weakest, *groups.tested + groups.imbalanceMah);
    }
    outcome.capacity = weakest;
    if (d.ratedCapacity && *d.ratedCapacity > 0) {
        outcome.stateOfHealth = weakest / *d.ratedCapacity * 100.0;
        outcome.verdict = VerdictOf(*outcome.stateOfHealth);
        // A fault left on a group not replaced still lowers it.
        for (const Finding& f : d.findings) {
            const bool replaced =
                f.cell && std::find(replace.begin(), replace.end(), *f.cell) != replace.end();
            if (!replaced && LowersVerdict(f) && outcome.verdict != Verdict::WornOut) {
                outcome.verdict = std::max(outcome.verdict, Verdict::Depreciated);
            }
        }
    }
    return outcome;
}

std::string OutcomeWords(const Outcome& outcome) {
    std::string words;
    if (outcome.stateOfHealth) {
        words = "expected " + Num(*outcome.stateOfHealth, 0) + " %";
    }
    if (outcome.capacity) {
        words += (words.empty() ? "expected " : ", ") + Num(*outcome.capacity, 0) + " mAh";
    }
    return words;
}

std::string GroupsWords(const std::vector<int>& cells) {
    std::string words = cells.size() == 1 ? "cell group " : "cell groups ";
    for (std::size_t i = 0; i < cells.size(); ++i) {
        words += (i == 0 ? "" : " and ") + std::to_string(cells[i]);
    }
    return words;
}

}  // namespace

void JudgeVerdict(Diagnosis& d) {
    d.verdict = Verdict::NotEnoughData;
    d.verdictReason.clear();
    d.stateOfHealthProvisional = false;
    // The pack's capacity (its weakest group's, from relaxed anchors) as Diagnose measured
    // it; else the best complete test's. A cut-out under load never sets it.
    std::optional<double> capacity = d.capacity;
    if (!d.capacity) {
        d.measuredStateOfHealth.reset();
        d.stateOfHealthUncertainty.reset();
        d.stateOfHealthOutsideTemperature = false;
        if (const CapacityTest* test = SohTest(d); test) {
            capacity = test->capacity;
            if (d.ratedCapacity && *d.ratedCapacity > 0) {
                d.measuredStateOfHealth = test->capacity / *d.ratedCapacity * 100.0;
                if (test->uncertainty > 0) {
                    d.stateOfHealthUncertainty = test->uncertainty / *d.ratedCapacity * 100.0;
                }
            }
            d.stateOfHealthOutsideTemperature = test->temperature && !InTemperatureBand(*test);
        }
    }
    if (d.measuredStateOfHealth && capacity && d.ratedCapacity && *d.ratedCapacity > 0) {
        const double soh = *d.measuredStateOfHealth;
        d.stateOfHealthProvisional = d.ratedCapacitySource == RatedSource::Board;
        d.verdict = VerdictOf(soh);
        d.verdictReason = "measured state of health " + Num(soh, 0) + " % (" + Num(*capacity, 0) +
                          " of " + std::to_string(*d.ratedCapacity) + " mAh" +
                          (d.stateOfHealthProvisional ? ", relative to the board's learnt "
                                                        "capacity; set the rated capacity"
                                                      : "") +
                          ")";
        if (d.stateOfHealthOutsideTemperature) {
            // A cold or hot test reads the temperature, not the cells: never a reason to
            // retire.
            d.verdict = std::min(d.verdict, Verdict::Depreciated);
            d.verdictReason += " from tests outside " + Num(kSohMinTemperatureC, 0) + "-" +
                               Num(kSohMaxTemperatureC, 0) + " C only; test the capacity at " +
                               Num(kSohMinTemperatureC, 0) + "-" + Num(kSohMaxTemperatureC, 0) +
                               " C";
        }
    } else if (!d.ratedCapacity) {
        d.verdictReason = "no rated capacity to measure the state of health against";
    } else {
        d.verdictReason =
            "no complete capacity test (a full charge, then a discharge to the "
            "board's cut-off)";
    }
    for (const Finding& f : d.findings) {
        if (LowersVerdict(f) && (d.verdict == Verdict::Good || d.verdict == Verdict::Aged ||
                                 d.verdict == Verdict::NotEnoughData)) {
            d.verdict = Verdict::Depreciated;
            d.verdictReason += "; lowered to depreciated by " + FindingWords(f);
        }
    }
}

void Recommend(Diagnosis& d) {
    d.afterRebalance.reset();
    d.afterRepair.reset();
    d.recommendation = Recommendation::Keep;
    const CapacityTest* test = SohTest(d);
    const std::optional<Groups> groups = GroupsOf(d, test);

    std::vector<int> replace;
    for (const Finding& f : d.findings) {
        if (NeedsReplacing(f) &&
            std::find(replace.begin(), replace.end(), *f.cell) == replace.end()) {
            replace.push_back(*f.cell);
        }
    }
    const bool imbalanced = std::any_of(d.findings.begin(), d.findings.end(), [](const Finding& f) {
        return f.kind == FindingKind::Imbalance;
    });
    if (groups && imbalanced) {
        d.afterRebalance = OutcomeOf(d, *groups, {});
    }
    if (groups && replace.size() <= kMostGroupsReplaced &&
        (!replace.empty() || d.verdict == Verdict::Aged || d.verdict == Verdict::Depreciated ||
         d.verdict == Verdict::WornOut)) {
        // The weakest groups next, while the pack is not yet good and two are not yet used.
        Outcome outcome = OutcomeOf(d, *groups, replace);
        while (outcome.verdict != Verdict::Good && replace.size() < kMostGroupsReplaced) {
            std::optional<std::size_t> weakest;
            for (std::size_t c = 0; c < kCells; ++c) {
                const int cell = static_cast<int>(c) + 1;
                if (std::find(replace.begin(), replace.end(), cell) == replace.end() &&
                    (!weakest || groups->capacity[c] < groups->capacity[*weakest])) {
                    weakest = c;
                }
            }
            // Replacing a group within the cells' usual spread of the median one gains
            // nothing worth its cost.
            if (!weakest || groups->capacity[*weakest] >= kRelCapacityWatch * groups->median) {
                break;
            }
            replace.push_back(static_cast<int>(*weakest) + 1);
            outcome = OutcomeOf(d, *groups, replace);
        }
        if (!replace.empty()) {
            std::sort(replace.begin(), replace.end());
            d.afterRepair = OutcomeOf(d, *groups, replace);
        }
    }

    // Groups that need replacing (one group may have several findings).
    std::vector<int> flaggedCells;
    for (const Finding& f : d.findings) {
        if (NeedsReplacing(f) &&
            std::find(flaggedCells.begin(), flaggedCells.end(), *f.cell) == flaggedCells.end()) {
            flaggedCells.push_back(*f.cell);
        }
    }
    const std::size_t flagged = flaggedCells.size();
    if (d.verdict == Verdict::NotEnoughData && flagged == 0) {
        d.recommendationReason = "nothing to act on yet: " + d.verdictReason;
        return;
    }
    if (flagged > kMostGroupsReplaced && !d.stateOfHealthOutsideTemperature) {
        d.recommendation = Recommendation::Retire;
        d.recommendationReason = std::to_string(flagged) +
                                 " cell groups would have to be replaced (more than " +
                                 std::to_string(kMostGroupsReplaced) + "): replacing does not pay";
    } else if (d.afterRebalance && replace.empty() && d.afterRebalance->verdict == Verdict::Good) {
        d.recommendation = Recommendation::Rebalance;
        d.recommendationReason = "rebalance the cell groups: " + OutcomeWords(*d.afterRebalance);
    } else if (d.afterRepair &&
               (d.afterRepair->verdict == Verdict::Good ||
                (d.verdict == Verdict::WornOut && d.afterRepair->verdict != Verdict::WornOut))) {
        d.recommendation = Recommendation::Repair;
        d.recommendationReason = "replace " + GroupsWords(d.afterRepair->replace) +
                                 (d.afterRebalance ? " and rebalance" : "") + ": " +
                                 OutcomeWords(*d.afterRepair);
    } else if (d.verdict == Verdict::WornOut && !d.stateOfHealthOutsideTemperature) {
        d.recommendation = Recommendation::Retire;
        d.recommendationReason = "worn out, and replacing up to " +
                                 std::to_string(kMostGroupsReplaced) +
                                 " cell groups does not lift it out of worn-out";
    } else if (d.stateOfHealthOutsideTemperature) {
        d.recommendationReason = "test the capacity at " + Num(kSohMinTemperatureC, 0) + "-" +
                                 Num(kSohMaxTemperatureC, 0) +
                                 " C before deciding: the only test was outside that band";
    } else {
        d.recommendationReason = d.verdict == Verdict::Good
                                     ? "good: nothing to repair"
                                     : "nothing a rebalance or up to " +
                                           std::to_string(kMostGroupsReplaced) +
                                           " new cell groups would lift to good";
    }
    if (d.recommendation == Recommendation::Retire) {
        // Only the replacement gives way: a main lead to check first is still worth checking.
        for (Finding& f : d.findings) {
            if (const std::size_t at = f.action.find("replace cell group");
                at != std::string::npos) {
                f.action =
                    f.action.substr(0, at) + "retire the pack (" + d.recommendationReason + ")";
            }
        }
    }
}

}  // namespace bms::diagnosis
