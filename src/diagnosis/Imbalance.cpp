// Groups off the others in charge, and what moving that charge takes. A group above the
// others is bled (or the pack top-balanced), never charged on its own: charging it would take
// it past the others' top. A group below is charged by the charge it lacks.

#include <algorithm>
#include <cmath>

#include "diagnosis/Judging.h"
#include "diagnosis/Thresholds.h"

namespace bms::diagnosis {

using namespace limits;

namespace {

// The capacity a group's share of state of charge is counted in (mAh): its own, else the
// pack's, else the last complete test's, else the rated one.
std::optional<double> GroupCapacity(const Diagnosis& d, std::size_t c) {
    if (d.cells[c].capacity) {
        return d.cells[c].capacity;
    }
    if (d.capacity) {
        return d.capacity;
    }
    for (auto it = d.capacityTests.rbegin(); it != d.capacityTests.rend(); ++it) {
        if (it->complete) {
            return it->capacity;
        }
    }
    if (d.ratedCapacity) {
        return static_cast<double>(*d.ratedCapacity);
    }
    return std::nullopt;
}

// Each group's charge (mAh) above the median group's, from the OCV table at the rested rest
// nearest full: where the table is steepest for LFP, and where a top balance would even them.
std::array<std::optional<double>, kCells> ChargeAboveMedian(const Context& context,
                                                            const Diagnosis& d) {
    std::array<std::optional<double>, kCells> amount{};
    const std::vector<RestSpan> rests = FindRests(context, context.restMinS);
    std::optional<std::array<double, kCells>> best;
    double bestMedian = -1;
    for (const RestSpan& rest : rests) {
        const Sample& s = context.samples[rest.settled];
        if (!s.allCells) {
            continue;
        }
        std::array<double, kCells> soc{};
        bool known = true;
        for (std::size_t c = 0; c < kCells && known; ++c) {
            const auto value = RestedSoc(context.chemistry, s.cells[c]);
            known = value.has_value();
            soc[c] = value.value_or(0);
        }
        if (!known) {
            continue;
        }
        std::vector<float> values(soc.begin(), soc.end());
        const double median = Median(values).value_or(0);
        if (median > bestMedian) {
            bestMedian = median;
            best = soc;
        }
    }
    if (!best) {
        return amount;
    }
    std::vector<float> values(best->begin(), best->end());
    const double median = Median(values).value_or(0);
    for (std::size_t c = 0; c < kCells; ++c) {
        if (const auto capacity = GroupCapacity(d, c)) {
            amount[c] = ((*best)[c] - median) * *capacity;
        }
    }
    return amount;
}

std::string ImbalanceAction(int cell, bool above, const std::optional<double>& amount) {
    const std::string mah = amount ? " by about " + Num(std::abs(*amount), 0) + " mAh" : "";
    if (above) {
        return "rebalance: bleed cell group " + std::to_string(cell) + mah +
               ", or top-balance the pack (a full charge with the board balancing); never "
               "charge this group on its own";
    }
    return "rebalance: charge cell group " + std::to_string(cell) + " on its own" + mah +
           " (at most to the others' voltage), or top-balance the pack";
}

bool LimitsLastTest(const Diagnosis& d, int cell) {
    for (auto it = d.capacityTests.rbegin(); it != d.capacityTests.rend(); ++it) {
        if (it->complete && it->limitingCell) {
            return *it->limitingCell == cell;
        }
    }
    return false;
}

}  // namespace

void JudgeImbalance(const Context& context, const RestResult& rests, Diagnosis& d,
                    const std::array<bool, kCells>& wired, std::vector<int>& lowCapacity) {
    std::optional<std::array<std::optional<double>, kCells>> amounts;
    for (std::size_t c = 0; c < kCells; ++c) {
        const int cell = static_cast<int>(c) + 1;
        if (wired[c] ||
            std::find(lowCapacity.begin(), lowCapacity.end(), cell) != lowCapacity.end()) {
            continue;
        }
        const auto& top = rests.topMv[c];
        const auto& bottom = rests.bottomMv[c];
        std::string rule;
        double sign = 0;
        if (d.chemistry == Chemistry::Lfp) {
            if (top && std::abs(*top) > kRestImbalanceMv) {
                // First to the top knee and first to the bottom one: less capacity, not more
                // charge.
                const bool firstToBottom =
                    (bottom && *bottom < -kRestFineMv) || LimitsLastTest(d, cell);
                if (*top > 0 && firstToBottom) {
                    const auto& rc = d.cells[c].relativeCapacity;
                    const auto severity = rc ? Grade(-*rc, 0, -kRelCapacityWatch, -kRelCapacityHigh,
                                                     -kRelCapacityFault)
                                             : std::optional<Severity>(Severity::Watch);
                    AddFinding(d, FindingKind::LowCapacity, cell,
                               severity.value_or(Severity::Watch),
                               "at rest near full " + CellText(cell) + " reads " + Num(*top, 0) +
                                   " mV above the median cell and it reaches the bottom first "
                                   "too: LFP's knees at both ends say less capacity, not more "
                                   "charge" +
                                   (rc ? "; its capacity " + Num(*rc, 2) + " of the median cell's"
                                       : std::string()),
                               severity.value_or(Severity::Watch) == Severity::Watch
                                   ? "test the capacity again at the next visit; do not "
                                     "rebalance it"
                                   : ReplaceText(cell));
                    lowCapacity.push_back(cell);
                    continue;
                }
                rule = "at rest near full " + CellText(cell) + " reads " + Num(*top, 0) +
                       " mV from the median cell (> " + std::to_string(kRestImbalanceMv) +
                       " mV; LFP is judged only at the top of charge)";
                sign = *top;
            }
        } else if (top && bottom) {
            if ((*top > 0) == (*bottom > 0) && std::abs(*top) > kRestFineMv &&
                std::abs(*bottom) > kRestFineMv) {
                rule = "at rest " + CellText(cell) + " reads " + Num(*top, 0) +
                       " mV near full and " + Num(*bottom, 0) +
                       " mV near empty from the median cell: the same sign at both ends (beyond " +
                       std::to_string(kRestFineMv) + " mV) is an offset in state of charge";
                sign = *top;
            }
        } else if (const auto& dev = d.cells[c].restDeviation;
                   dev && std::abs(*dev) > kRestImbalanceMv) {
            rule = "at rest " + CellText(cell) + " reads " + Num(*dev, 0) +
                   " mV from the median cell (> " + std::to_string(kRestImbalanceMv) + " mV)";
            sign = *dev;
        }
        if (rule.empty()) {
            continue;
        }
        if (!amounts) {
            amounts = ChargeAboveMedian(context, d);
        }
        std::optional<double> amount = (*amounts)[c];
        // The OCV table may say nothing of the group's side (LFP's flat middle): no amount then.
        if (amount && (*amount > 0) != (sign > 0)) {
            amount.reset();
        }
        const bool above = sign > 0;
        if (amount) {
            rule += "; " + Num(std::abs(*amount), 0) + " mAh " + (above ? "above" : "below") +
                    " the median group by the OCV table";
        }
        // Without the chemistry's knees a group low in charge cannot be told from one low in
        // capacity: only what harms neither.
        AddFinding(d, FindingKind::Imbalance, cell, Severity::Watch, rule,
                   d.chemistry == Chemistry::Unknown
                       ? "rebalance: a full charge with the board balancing; set the chemistry "
                         "(bms-cli pack set) to tell an imbalance from a group low in capacity"
                       : ImbalanceAction(cell, above, amount));
        if (amount) {
            d.findings.back().amount = *amount;
        }
    }
}

}  // namespace bms::diagnosis
