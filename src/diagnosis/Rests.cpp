// Rests: where the pack stood still, the current sensor's zero, and what the cells' rested
// voltages say (deviation, ends of charge, self-discharge).

#include <algorithm>
#include <cmath>

#include "diagnosis/Analysis.h"
#include "diagnosis/Thresholds.h"
#include "packsim/Ocv.h"

namespace bms::diagnosis {

using namespace limits;

std::optional<double> Median(std::vector<float>& values) {
    if (values.empty()) {
        return std::nullopt;
    }
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid),
                     values.end());
    double median = values[mid];
    if (values.size() % 2 == 0) {
        median = (median + *std::max_element(values.begin(),
                                             values.begin() + static_cast<std::ptrdiff_t>(mid))) /
                 2.0;
    }
    return median;
}

std::optional<double> RestedSoc(Chemistry chemistry, double mv) {
    switch (chemistry) {
        case Chemistry::Nmc:
            return packsim::SocFromOcv(packsim::Chemistry::Nmc, mv / 1000.0);
        case Chemistry::Lfp:
            return packsim::SocFromOcv(packsim::Chemistry::Lfp, mv / 1000.0);
        case Chemistry::Unknown:
            break;
    }
    return std::nullopt;
}

std::vector<RestSpan> FindRests(const Context& context, std::int64_t minSeconds) {
    const std::vector<Sample>& s = context.samples;
    std::vector<RestSpan> rests;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto quiet = [&](std::size_t k) {
            return s[k].HasCurrent() && std::abs(s[k].current) < context.restMaxMa;
        };
        if (!quiet(i)) {
            ++i;
            continue;
        }
        std::size_t k = i + 1;
        while (k < s.size() && quiet(k) && s[k].time - s[k - 1].time <= kSessionGapS) {
            ++k;
        }
        RestSpan span{i, i, k - 1, k - 1};
        // A board reads its cells up to a second or two after the current: when a current
        // began in between, the last quiet reading holds cells under it (100 mV and more
        // down at the start of a discharge). Its cells are not the rest's when readings follow.
        if (k < s.size()) {
            if (span.last == i) {
                i = k;
                continue;
            }
            --span.settled;
        }
        for (std::size_t j = i; j <= span.settled; ++j) {
            if (s[j].time - s[i].time >= minSeconds) {
                span.firstRested = j;
                rests.push_back(span);
                break;
            }
        }
        i = k;
    }
    return rests;
}

std::optional<double> MeasureOffset(const Context& context, const std::vector<RestSpan>& rests) {
    std::vector<float> currents;
    for (const RestSpan& rest : rests) {
        for (std::size_t k = rest.firstRested; k <= rest.last; ++k) {
            currents.push_back(static_cast<float>(context.samples[k].current));
        }
    }
    if (currents.size() < static_cast<std::size_t>(kOffsetMinRestReadings)) {
        return std::nullopt;
    }
    return Median(currents);
}

namespace {

// The deviations of the cells from the median cell in one sample (mV) and that median.
double Deviations(const Sample& sample, std::array<double, kCells>& out) {
    std::array<float, kCells> sorted{};
    for (int c = 0; c < kCells; ++c) {
        sorted[static_cast<std::size_t>(c)] = sample.cells[static_cast<std::size_t>(c)];
    }
    std::sort(sorted.begin(), sorted.end());
    const double median = (sorted[kCells / 2 - 1] + sorted[kCells / 2]) / 2.0;
    for (std::size_t c = 0; c < kCells; ++c) {
        out[c] = sample.cells[c] - median;
    }
    return median;
}

// Least squares of y over t, one per cell, summed as the samples come.
struct Line {
    double n = 0, t = 0, tt = 0, y = 0, ty = 0;
    void Add(double ti, double yi) {
        n += 1;
        t += ti;
        tt += ti * ti;
        y += yi;
        ty += ti * yi;
    }
    std::optional<double> Slope() const {
        const double d = n * tt - t * t;
        if (n < 3 || d <= 0) {
            return std::nullopt;
        }
        return (n * ty - t * y) / d;
    }
    double At(double ti) const {
        const auto slope = Slope();
        return slope ? y / n + *slope * (ti - t / n) : 0.0;
    }
};

// Readings apart at least this long go into the self-discharge lines: the drift is slow, and
// reading the OCV table for every reading of a long rest would cost more than it gives.
constexpr std::int64_t kLeakSampleEveryS = 60;

}  // namespace

RestResult MeasureRests(const Context& context, const std::vector<RestSpan>& rests,
                        double cellCapacityMah) {
    RestResult result;
    const std::vector<Sample>& s = context.samples;
    std::array<std::vector<float>, kCells> all, top, bottom;
    std::array<float, kCells> lowest{}, highest{};
    std::array<Line, kCells> lines;
    std::int64_t firstLeak = 0, lastLeak = 0;
    bool anyLeak = false;
    const bool nmc = context.chemistry == Chemistry::Nmc;
    std::array<double, kCells> dev{};
    for (const RestSpan& rest : rests) {
        // The last complete reading of a rest is the most relaxed.
        std::optional<std::size_t> settled;
        for (std::size_t k = rest.settled + 1; k-- > rest.firstRested;) {
            if (s[k].allCells) {
                settled = k;
                break;
            }
        }
        if (!settled) {
            continue;
        }
        const double median = Deviations(s[*settled], dev);
        const auto soc = RestedSoc(context.chemistry, median);
        for (std::size_t c = 0; c < kCells; ++c) {
            const auto mv = static_cast<float>(dev[c]);
            lowest[c] = all[c].empty() ? mv : std::min(lowest[c], mv);
            highest[c] = all[c].empty() ? mv : std::max(highest[c], mv);
            all[c].push_back(mv);
            if (soc && *soc >= kTopSoc) {
                top[c].push_back(static_cast<float>(dev[c]));
            } else if (soc && *soc <= kBottomSoc) {
                bottom[c].push_back(static_cast<float>(dev[c]));
            }
        }
        if (!nmc) {
            continue;
        }
        for (std::size_t k = rest.firstRested; k <= rest.settled; ++k) {
            if (!s[k].allCells || (anyLeak && s[k].time - lastLeak < kLeakSampleEveryS)) {
                continue;
            }
            if (!anyLeak) {
                firstLeak = s[k].time;
                anyLeak = true;
            }
            lastLeak = s[k].time;
            std::array<float, kCells> socs{};
            for (std::size_t c = 0; c < kCells; ++c) {
                socs[c] = static_cast<float>(*RestedSoc(Chemistry::Nmc, s[k].cells[c]));
            }
            std::array<float, kCells> sorted = socs;
            std::sort(sorted.begin(), sorted.end());
            const double medianSoc = (sorted[kCells / 2 - 1] + sorted[kCells / 2]) / 2.0;
            const double hours = static_cast<double>(s[k].time - firstLeak) / 3600.0;
            for (std::size_t c = 0; c < kCells; ++c) {
                lines[c].Add(hours, socs[c] - medianSoc);
            }
        }
    }
    for (std::size_t c = 0; c < kCells; ++c) {
        if (!all[c].empty()) {
            result.deviationRangeMv[c] = highest[c] - lowest[c];
        }
        result.deviationMv[c] = Median(context.chemistry == Chemistry::Lfp ? top[c] : all[c]);
        result.topMv[c] = Median(top[c]);
        result.bottomMv[c] = Median(bottom[c]);
    }
    result.leakSpanS = anyLeak ? lastLeak - firstLeak : 0;
    if (!nmc || result.leakSpanS < kLeakMinSpanS) {
        return result;
    }
    const double spanHours = static_cast<double>(result.leakSpanS) / 3600.0;
    for (std::size_t c = 0; c < kCells; ++c) {
        const auto slope = lines[c].Slope();
        if (!slope) {
            continue;
        }
        // A cell losing charge on its own drifts down against the others.
        result.leakMa[c] = -*slope * cellCapacityMah;
        const double startDev = lines[c].At(0), endDev = lines[c].At(spanHours);
        result.leakReducesImbalance[c] = startDev > 0 && std::abs(endDev) < std::abs(startDev);
    }
    // The scatter is that of the cells that leak no more than the usual: the median absolute
    // leak, scaled as a standard deviation.
    std::vector<float> magnitudes;
    for (const auto& leak : result.leakMa) {
        if (leak) {
            magnitudes.push_back(static_cast<float>(std::abs(*leak)));
        }
    }
    result.leakScatterMa = Median(magnitudes).value_or(0.0) * 1.4826;
    return result;
}

}  // namespace bms::diagnosis
