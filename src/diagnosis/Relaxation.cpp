// Where the pack stood still, told by its cells rather than by its current sensor: the
// sensor's zero, and each rest's relaxed voltages (settled, or extrapolated when the rest was
// short).

#include <algorithm>
#include <cmath>

#include "diagnosis/Analysis.h"
#include "diagnosis/Thresholds.h"
#include "packsim/Ocv.h"

namespace bms::diagnosis {

using namespace limits;

namespace {

double MedianCell(const Sample& s) {
    std::array<std::int16_t, kCells> sorted = s.cells;
    std::sort(sorted.begin(), sorted.end());
    return (sorted[kCells / 2 - 1] + sorted[kCells / 2]) / 2.0;
}

// Volts per unit of state of charge at mv (the median cell), for telling a true current's
// drift from a rest.
double SlopeAt(Chemistry chemistry, double mv) {
    if (chemistry == Chemistry::Unknown) {
        return kFlatFallbackSlope;
    }
    const auto ocv =
        chemistry == Chemistry::Lfp ? packsim::Chemistry::Lfp : packsim::Chemistry::Nmc;
    return packsim::OcvSlope(ocv, packsim::SocFromOcv(ocv, mv / 1000.0));
}

// The mean of each cell (and of the median cell) over the complete readings within window
// seconds up to time `until`, from `from` on; false when none.
bool MeanCells(const std::vector<Sample>& s, std::size_t from, std::size_t to, std::int64_t since,
               std::int64_t until, std::array<double, kCells>& out, double& median) {
    out.fill(0);
    median = 0;
    int n = 0;
    for (std::size_t k = from; k <= to; ++k) {
        if (!s[k].allCells || s[k].time < since || s[k].time > until) {
            continue;
        }
        for (std::size_t c = 0; c < kCells; ++c) {
            out[c] += s[k].cells[c];
        }
        median += MedianCell(s[k]);
        ++n;
    }
    if (n == 0) {
        return false;
    }
    for (double& v : out) {
        v /= n;
    }
    median /= n;
    return true;
}

constexpr std::int64_t kWindowS = 120;  // readings averaged for one point of a rest

}  // namespace

std::optional<OffsetResult> MeasureOffset(const Context& context) {
    const std::vector<Sample>& s = context.samples;
    const double capacityMah = context.ratedMah.value_or(kRestFallbackMa / kRestMaxC);
    std::vector<float> all;
    std::vector<double> perRest;
    std::size_t i = 0;
    while (i < s.size()) {
        if (!s[i].HasCurrent() || std::abs(s[i].current) > kOffsetMaxMa) {
            ++i;
            continue;
        }
        // A stretch of steady readings: each within kSteadyMa of its first.
        std::size_t k = i + 1;
        while (k < s.size() && s[k].HasCurrent() &&
               std::abs(s[k].current - s[i].current) <= kSteadyMa &&
               s[k].time - s[k - 1].time <= kSessionGapS) {
            ++k;
        }
        const std::size_t last = k - 1;
        const std::size_t next = k;
        // The reading before a current began may hold cells read under it.
        const std::size_t end = k < s.size() && last > i ? last - 1 : last;
        if (s[end].time - s[i].time < kSettledRestS) {
            i = next;
            continue;
        }
        const std::int64_t half = s[i].time + (s[end].time - s[i].time) / 2;
        std::vector<float> currents;
        for (std::size_t j = i; j <= end; ++j) {
            if (s[j].time >= half) {
                currents.push_back(static_cast<float>(s[j].current));
            }
        }
        const double reading = Median(currents).value_or(0.0);
        std::array<double, kCells> a{}, b{};
        double ma = 0, mb = 0;
        if (!MeanCells(s, i, end, half, half + kWindowS, a, ma) ||
            !MeanCells(s, i, end, s[end].time - kWindowS, s[end].time, b, mb)) {
            i = next;
            continue;
        }
        // What the reading, were it a true current, would have moved the median cell.
        const double hours = static_cast<double>(s[end].time - half) / 3600.0;
        const double expectedMv =
            std::abs(reading) * hours / capacityMah * SlopeAt(context.chemistry, mb) * 1000.0;
        const bool quiet = std::abs(reading) < context.restMaxMa;
        const bool flat = expectedMv >= kFlatMinMv && std::abs(mb - ma) <= kFlatShare * expectedMv;
        if (quiet || flat) {
            perRest.push_back(reading);
            all.insert(all.end(), currents.begin(), currents.end());
        }
        i = next;
    }
    if (all.size() < static_cast<std::size_t>(kOffsetMinRestReadings)) {
        return std::nullopt;
    }
    OffsetResult result;
    result.ma = *Median(all);
    // The rests' own scatter (what a balancing or leaking current adds), never below the board's
    // 10 mA step.
    double spread = 0;
    if (perRest.size() > 1) {
        double sum = 0;
        for (const double v : perRest) {
            sum += (v - result.ma) * (v - result.ma);
        }
        spread = 2.0 * std::sqrt(sum / static_cast<double>(perRest.size() - 1)) /
                 std::sqrt(static_cast<double>(perRest.size()));
    }
    result.uncertaintyMa = std::max(kMeasuredOffsetMa, spread);
    return result;
}

std::vector<Anchor> FindAnchors(const Context& context, const std::vector<RestSpan>& rests) {
    const std::vector<Sample>& s = context.samples;
    std::vector<Anchor> anchors;
    for (const RestSpan& rest : rests) {
        const std::int64_t start = s[rest.first].time;
        const std::int64_t end = s[rest.settled].time;
        if (end - start < kAnchorMinRestS) {
            continue;
        }
        Anchor anchor;
        anchor.first = rest.first;
        anchor.at = rest.settled;
        std::array<double, kCells> late{}, before{};
        double lateMedian = 0, beforeMedian = 0;
        if (!MeanCells(s, rest.first, rest.settled, end - kWindowS, end, late, lateMedian)) {
            continue;
        }
        anchor.mv = late;
        anchor.medianMv = lateMedian;
        anchor.uncertaintyMv = kAnchorMv;
        const bool settledLong =
            end - start >= kRelaxedWindowS + 2 * kWindowS &&
            MeanCells(s, rest.first, rest.settled, end - kRelaxedWindowS - kWindowS,
                      end - kRelaxedWindowS, before, beforeMedian);
        const double ratePerMin = settledLong ? std::abs(lateMedian - beforeMedian) /
                                                    (static_cast<double>(kRelaxedWindowS) / 60.0)
                                              : 1e9;
        if (ratePerMin > kRelaxedMvPerMin) {
            // Still relaxing: three points after the fast part is over, and the slow part's
            // geometric approach (Aitken) taken to its end. The cells share the time constant,
            // so the median cell's ratio serves them all.
            const std::int64_t t0 = start + kWindowS;
            const std::int64_t h = (end - t0) / 2;
            std::array<double, kCells> v1{}, v2{};
            double m1 = 0, m2 = 0;
            anchor.estimate = true;
            if (h >= kWindowS &&
                MeanCells(s, rest.first, rest.settled, t0, t0 + kWindowS, v1, m1) &&
                MeanCells(s, rest.first, rest.settled, t0 + h - kWindowS / 2, t0 + h + kWindowS / 2,
                          v2, m2)) {
                const double d1 = m2 - m1, d2 = lateMedian - m2;
                double reach = 0;  // the share of d2 still to come
                if (d1 * d2 > 0 && std::abs(d2) < std::abs(d1)) {
                    const double r = d2 / d1;
                    reach = r / (1 - r);
                }
                double moved = 0;
                for (std::size_t c = 0; c < kCells; ++c) {
                    const double step = (late[c] - v2[c]) * reach;
                    anchor.mv[c] = late[c] + step;
                    moved = std::max(moved, std::abs(step));
                }
                anchor.medianMv = lateMedian + d2 * reach;
                anchor.uncertaintyMv = kAnchorMv + 0.5 * moved + 0.5 * std::abs(d2 * reach);
            } else {
                anchor.uncertaintyMv = kAnchorMv + std::abs(lateMedian - beforeMedian);
            }
        }
        anchors.push_back(anchor);
    }
    return anchors;
}

}  // namespace bms::diagnosis

namespace bms::diagnosis {

using namespace limits;

std::optional<OffsetResult> OffsetFromCharge(const Context& context,
                                             const std::vector<Anchor>& anchors) {
    if (context.chemistry == Chemistry::Unknown || !context.ratedMah) {
        return std::nullopt;
    }
    const auto table =
        context.chemistry == Chemistry::Lfp ? packsim::Chemistry::Lfp : packsim::Chemistry::Nmc;
    const std::vector<Sample>& s = context.samples;
    std::optional<OffsetResult> best;
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        const Anchor& a = anchors[i];
        if (a.estimate) {
            continue;
        }
        for (std::size_t j = i + 1; j < anchors.size(); ++j) {
            const Anchor& b = anchors[j];
            const double hours = static_cast<double>(s[b.at].time - s[a.at].time) / 3600.0;
            if (b.estimate || std::abs(b.medianMv - a.medianMv) > kSameOcvMv ||
                hours * 3600.0 < static_cast<double>(kSameOcvMinS)) {
                continue;
            }
            const Charge charge = Integrate(context, a.at, b.at);
            if (charge.unbridgedMah > 0) {
                continue;
            }
            // The same open-circuit voltage is the same charge, within what the voltages tell.
            const double soc = packsim::SocFromOcv(table, a.medianMv / 1000.0);
            const double socU = (std::abs(b.medianMv - a.medianMv) + 2 * a.uncertaintyMv) / 1000.0 /
                                packsim::OcvSlope(table, soc);
            const double u = socU * *context.ratedMah / hours;
            if (!best || u < best->uncertaintyMa) {
                best = OffsetResult{context.offsetMa + charge.mah / hours, u};
            }
        }
    }
    return best;
}

}  // namespace bms::diagnosis
