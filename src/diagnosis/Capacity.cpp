// Capacity tests: full to empty with the current integrated (trapezoid, offset subtracted,
// long gaps bridged by the board's counter), and for NMC partial cycles between long rests.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "diagnosis/Analysis.h"
#include "diagnosis/Thresholds.h"
#include "packsim/Ocv.h"

namespace bms::diagnosis {

using namespace limits;

// The charge that went in between samples from and to (offset subtracted).
Charge Integrate(const Context& context, std::size_t from, std::size_t to) {
    const std::vector<Sample>& s = context.samples;
    Charge charge;
    std::optional<std::size_t> prev;
    for (std::size_t k = from; k <= to; ++k) {
        if (!s[k].HasCurrent()) {
            continue;
        }
        if (prev) {
            const Sample& a = s[*prev];
            const Sample& b = s[k];
            const double dt = static_cast<double>(b.time - a.time);
            const double trap =
                0.5 * (a.current + b.current - 2.0 * context.offsetMa) * dt / 3600.0;
            if (b.time - a.time <= kIntegrateMaxGapS) {
                charge.mah += trap;
            } else if (a.capacityLeft != Sample::kNone && b.capacityLeft != Sample::kNone &&
                       std::abs((b.capacityLeft - a.capacityLeft) - trap) <=
                           kBridgeAgreeShare * std::abs(trap) + kBridgeSlackMah) {
                charge.mah += b.capacityLeft - a.capacityLeft;
            } else {
                charge.mah += trap;
                charge.unbridgedMah += std::abs(trap);
            }
        }
        prev = k;
    }
    return charge;
}

namespace {

std::optional<packsim::Chemistry> OcvChemistry(Chemistry chemistry) {
    if (chemistry == Chemistry::Nmc) {
        return packsim::Chemistry::Nmc;
    }
    if (chemistry == Chemistry::Lfp) {
        return packsim::Chemistry::Lfp;
    }
    return std::nullopt;
}

std::int32_t HighestCell(const Sample& s) {
    return *std::max_element(s.cells.begin(), s.cells.end());
}

std::int32_t LowestCell(const Sample& s) {
    std::int32_t low = INT32_MAX;
    for (const std::int16_t mv : s.cells) {
        if (mv != Sample::kNoCell) {
            low = std::min<std::int32_t>(low, mv);
        }
    }
    return low;
}

// The most relaxed complete reading of the first rest that begins within a quarter of an hour
// after sample k and before sample limit.
std::optional<std::size_t> RestAfter(const Context& context, const std::vector<RestSpan>& rests,
                                     std::size_t k, std::size_t limit) {
    const std::vector<Sample>& s = context.samples;
    for (const RestSpan& rest : rests) {
        if (rest.last < k || rest.first >= limit) {
            continue;
        }
        if (s[rest.first].time - s[k].time > 900) {
            return std::nullopt;
        }
        for (std::size_t j = std::min(rest.settled, limit - 1) + 1; j-- > rest.firstRested;) {
            if (s[j].allCells) {
                return j;
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Each cell's capacity against the median cell's: the same charge passed through them all, so
// a cell's capacity goes as one over its swing in state of charge.
void RelativeToOthers(const Context& context, const Sample& top, const Sample& bottom,
                      CapacityTest& test) {
    std::array<float, kCells> swing{};
    for (std::size_t c = 0; c < kCells; ++c) {
        swing[c] = static_cast<float>(*RestedSoc(context.chemistry, top.cells[c]) -
                                      *RestedSoc(context.chemistry, bottom.cells[c]));
    }
    std::array<float, kCells> sorted = swing;
    std::sort(sorted.begin(), sorted.end());
    const double median = (sorted[kCells / 2 - 1] + sorted[kCells / 2]) / 2.0;
    for (std::size_t c = 0; c < kCells; ++c) {
        if (swing[c] > 0.05f) {
            test.relativeCapacity[c] = median / swing[c];
        }
    }
    if (test.limitingCell) {
        test.limitingRelativeCapacity =
            test.relativeCapacity[static_cast<std::size_t>(*test.limitingCell - 1)];
    }
}

// Whether the lowest cell of s is near empty rather than dipping under a load: its voltage
// with the drop over its resistance added back, read on the OCV table. True when that cannot
// be told (no resistance measured, no table).
bool NearEmpty(const Context& context, const Sample& s, double amps) {
    if (!s.allCells || context.chemistry == Chemistry::Unknown) {
        return true;
    }
    const auto low = static_cast<std::size_t>(std::min_element(s.cells.begin(), s.cells.end()) -
                                              s.cells.begin());
    if (context.cellMohm[low] <= 0) {
        return true;
    }
    // mA times mOhm is microvolts.
    const double mv = s.cells[low] + std::max(0.0, -amps) * context.cellMohm[low] / 1000.0;
    return RestedSoc(context.chemistry, mv).value_or(0.0) <= kEmptyMaxSoc;
}

double OffsetUncertainty(const Context& context) {
    return context.offsetMeasured ? context.offsetUncertaintyMa : kUnmeasuredOffsetMa;
}

}  // namespace

std::vector<CapacityTest> FindCapacityTests(const Context& context,
                                            const std::vector<RestSpan>& rests) {
    const std::vector<Sample>& s = context.samples;
    const auto chemistry = OcvChemistry(context.chemistry);
    const std::int32_t topMv =
        chemistry ? static_cast<std::int32_t>(packsim::ChargeTopVoltage(*chemistry) * 1000) : 0;
    const std::int32_t cutoffMv =
        chemistry ? static_cast<std::int32_t>(packsim::CutOffVoltage(*chemistry) * 1000) : 0;
    const double taperMa = context.ratedMah ? *context.ratedMah * kFullTaperC : 0;
    std::vector<CapacityTest> tests;
    // The last full moment, when there is one since the last test.
    std::size_t full = 0;
    bool haveFull = false;
    for (std::size_t k = 0; k < s.size(); ++k) {
        const Sample& now = s[k];
        if (!now.HasCurrent()) {
            continue;
        }
        const double amps = now.current - context.offsetMa;
        const bool tapered = chemistry && taperMa > 0 && now.allCells && amps > 0 &&
                             amps < taperMa && HighestCell(now) >= topMv - kFullTopMarginMv;
        if ((now.lamps & Sample::kOverVoltage) || tapered) {
            full = k;
            haveFull = true;
            continue;
        }
        if (!haveFull) {
            continue;
        }
        const bool cellEmpty =
            chemistry && amps < -context.restMaxMa && LowestCell(now) <= cutoffMv + kCutoffMarginMv;
        const bool boardCut = (now.lamps & Sample::kUnderVoltage) && std::abs(amps) < kCutCurrentMa;
        // The board's cut ends a test whatever the cells held (a cut-out under load is told
        // by the rest after it); a cell at its cut-off only when it is near empty.
        if (!boardCut && (!cellEmpty || !NearEmpty(context, now, amps))) {
            continue;
        }
        const Charge charge = Integrate(context, full, k);
        CapacityTest test;
        test.start = s[full].time;
        test.end = now.time;
        test.capacity = -charge.mah;
        const double hours = static_cast<double>(test.end - test.start) / 3600.0;
        test.uncertainty =
            kCurrentGainShare * std::abs(test.capacity) + OffsetUncertainty(context) * hours;
        test.complete =
            test.capacity > 0 && charge.unbridgedMah <= kIncompleteShare * test.capacity;
        // The cells at the end: this reading, or the last complete one before it.
        std::optional<std::size_t> endCells;
        for (std::size_t j = k + 1; j-- > full;) {
            if (s[j].allCells) {
                endCells = j;
                break;
            }
        }
        if (endCells) {
            const Sample& e = s[*endCells];
            test.limitingCell = static_cast<int>(std::min_element(e.cells.begin(), e.cells.end()) -
                                                 e.cells.begin() + 1);
        }
        for (std::size_t j = k + 1; j-- > full;) {
            if (s[j].fullCharge != Sample::kNone) {
                test.boardFullChargeCapacity = s[j].fullCharge;
                break;
            }
        }
        // LFP's flat middle gives no state of charge from a rested voltage.
        if (context.chemistry == Chemistry::Nmc) {
            // The top: the last rested reading before the discharge, else the full moment.
            std::size_t top = full;
            if (const auto rested = RestAfter(context, rests, full, k)) {
                top = *rested;
            }
            const auto bottom = RestAfter(context, rests, k, s.size());
            if (bottom && s[top].allCells) {
                RelativeToOthers(context, s[top], s[*bottom], test);
            }
        }
        tests.push_back(test);
        haveFull = false;
    }
    return tests;
}

std::vector<CapacityTest> FindPartialCycles(const Context& context,
                                            const std::vector<RestSpan>& rests) {
    std::vector<CapacityTest> tests;
    if (context.chemistry != Chemistry::Nmc) {
        return tests;
    }
    const std::vector<Sample>& s = context.samples;
    const auto restedSoc = [&](const RestSpan& rest) -> std::optional<double> {
        for (std::size_t j = rest.settled + 1; j-- > rest.firstRested;) {
            if (s[j].allCells) {
                std::array<std::int16_t, kCells> cells = s[j].cells;
                std::sort(cells.begin(), cells.end());
                return RestedSoc(context.chemistry, (cells[4] + cells[5]) / 2.0);
            }
        }
        return std::nullopt;
    };
    for (std::size_t r = 0; r + 1 < rests.size(); ++r) {
        const RestSpan& a = rests[r];
        const RestSpan& b = rests[r + 1];
        if (s[a.last].time - s[a.first].time < kPartialRestS ||
            s[b.last].time - s[b.first].time < kPartialRestS) {
            continue;
        }
        const auto socA = restedSoc(a);
        const auto socB = restedSoc(b);
        if (!socA || !socB || std::abs(*socB - *socA) < kPartialMinSwing) {
            continue;
        }
        const Charge charge = Integrate(context, a.last, b.last);
        CapacityTest test;
        test.start = s[a.last].time;
        test.end = s[b.last].time;
        test.capacity = charge.mah / (*socB - *socA);
        test.estimate = true;
        test.kind = TestKind::Partial;
        const double hours = static_cast<double>(test.end - test.start) / 3600.0;
        // The state of charge read from voltages is good to a few per cent of the swing.
        test.uncertainty = std::max(
            0.05 * test.capacity, kCurrentGainShare * test.capacity +
                                      OffsetUncertainty(context) * hours / std::abs(*socB - *socA));
        test.complete =
            test.capacity > 0 && charge.unbridgedMah <= kIncompleteShare * std::abs(charge.mah);
        if (s[b.last].fullCharge != Sample::kNone) {
            test.boardFullChargeCapacity = s[b.last].fullCharge;
        }
        tests.push_back(test);
    }
    return tests;
}

std::array<std::optional<double>, kCells> RelativeCapacities(
    const std::vector<CapacityTest>& tests) {
    for (auto it = tests.rbegin(); it != tests.rend(); ++it) {
        if (!it->estimate && std::any_of(it->relativeCapacity.begin(), it->relativeCapacity.end(),
                                         [](const auto& v) { return v.has_value(); })) {
            return it->relativeCapacity;
        }
    }
    return {};
}

}  // namespace bms::diagnosis
