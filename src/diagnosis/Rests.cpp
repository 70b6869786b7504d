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
            return s[k].HasCurrent() &&
                   std::abs(s[k].current - context.offsetMa) < context.restMaxMa;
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
    double n = 0, t = 0, tt = 0, y = 0, ty = 0, yy = 0;
    void Add(double ti, double yi) {
        n += 1;
        t += ti;
        tt += ti * ti;
        y += yi;
        ty += ti * yi;
        yy += yi * yi;
    }
    // The slope's standard error from the residuals.
    std::optional<double> SlopeError() const {
        const double sxx = tt - t * t / n;
        const auto slope = Slope();
        if (!slope || n < 4 || sxx <= 0) {
            return std::nullopt;
        }
        const double syy = yy - y * y / n;
        const double rss = std::max(0.0, syy - *slope * *slope * sxx);
        return std::sqrt(rss / (n - 2) / sxx);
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
                        const std::array<double, kCells>& cellCapacityMah) {
    RestResult result;
    const std::vector<Sample>& s = context.samples;
    std::array<std::vector<float>, kCells> all, top, bottom;
    std::array<float, kCells> lowest{}, highest{};
    // Rests joined while no charge worth the name passed between them: a chain. The leak comes
    // from the longest chain.
    struct Chain {
        std::array<Line, kCells> lines;
        std::int64_t first = 0, last = 0;
        bool any = false;
    };
    Chain chain, best;
    const bool nmc = context.chemistry == Chemistry::Nmc;
    std::array<float, kCells> sortedCapacity{};
    std::copy(cellCapacityMah.begin(), cellCapacityMah.end(), sortedCapacity.begin());
    std::sort(sortedCapacity.begin(), sortedCapacity.end());
    const double packMah = (sortedCapacity[kCells / 2 - 1] + sortedCapacity[kCells / 2]) / 2.0;
    std::optional<std::size_t> previousEnd;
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
        if (previousEnd && std::abs(Integrate(context, *previousEnd, rest.firstRested).mah) >
                               kLeakJoinShare * packMah) {
            if (chain.any && chain.last - chain.first > best.last - best.first) {
                best = chain;
            }
            chain = Chain{};
        }
        previousEnd = rest.settled;
        for (std::size_t k = rest.firstRested; k <= rest.settled; ++k) {
            if (!s[k].allCells || (chain.any && s[k].time - chain.last < kLeakSampleEveryS)) {
                continue;
            }
            if (!chain.any) {
                chain.first = s[k].time;
                chain.any = true;
            }
            chain.last = s[k].time;
            std::array<float, kCells> socs{};
            for (std::size_t c = 0; c < kCells; ++c) {
                socs[c] = static_cast<float>(*RestedSoc(Chemistry::Nmc, s[k].cells[c]));
            }
            std::array<float, kCells> sorted = socs;
            std::sort(sorted.begin(), sorted.end());
            const double medianSoc = (sorted[kCells / 2 - 1] + sorted[kCells / 2]) / 2.0;
            const double hours = static_cast<double>(s[k].time - chain.first) / 3600.0;
            for (std::size_t c = 0; c < kCells; ++c) {
                chain.lines[c].Add(hours, socs[c] - medianSoc);
            }
        }
    }
    if (chain.any && chain.last - chain.first > best.last - best.first) {
        best = chain;
    }
    for (std::size_t c = 0; c < kCells; ++c) {
        if (!all[c].empty()) {
            result.deviationRangeMv[c] = highest[c] - lowest[c];
        }
        result.deviationMv[c] = Median(context.chemistry == Chemistry::Lfp ? top[c] : all[c]);
        result.topMv[c] = Median(top[c]);
        result.bottomMv[c] = Median(bottom[c]);
    }
    result.leakSpanS = best.any ? best.last - best.first : 0;
    if (!nmc) {
        return result;
    }
    if (result.leakSpanS < kLeakMinSpanS) {
        result.leakNeedsDays = static_cast<double>(kLeakMinSpanS - result.leakSpanS) / 86400.0;
        return result;
    }
    const double spanHours = static_cast<double>(result.leakSpanS) / 3600.0;
    std::array<std::optional<double>, kCells> raw;
    for (std::size_t c = 0; c < kCells; ++c) {
        const auto slope = best.lines[c].Slope();
        if (!slope) {
            continue;
        }
        // A cell losing charge on its own drifts down against the others.
        raw[c] = -*slope * cellCapacityMah[c];
        const double startDev = best.lines[c].At(0), endDev = best.lines[c].At(spanHours);
        result.leakReducesImbalance[c] = startDev > 0 && std::abs(endDev) < std::abs(startDev);
    }
    // The scatter is that of the cells that leak no more than the usual: the median absolute
    // leak, scaled as a standard deviation.
    std::vector<float> magnitudes;
    for (const auto& leak : raw) {
        if (leak) {
            magnitudes.push_back(static_cast<float>(std::abs(*leak)));
        }
    }
    result.leakScatterMa = Median(magnitudes).value_or(0.0) * 1.4826;
    for (std::size_t c = 0; c < kCells; ++c) {
        if (!raw[c]) {
            continue;
        }
        const double fit = 1.96 * best.lines[c].SlopeError().value_or(0.0) * cellCapacityMah[c];
        result.leakUncertaintyMa[c] = std::hypot(fit, 2.0 * result.leakScatterMa);
        // A drift upward is no leak: the interval's lower part below zero reads as none.
        result.leakMa[c] = std::max(0.0, *raw[c]);
    }
    return result;
}

}  // namespace bms::diagnosis
