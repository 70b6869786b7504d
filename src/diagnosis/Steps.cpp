// Resistance from current steps: a cell's voltage step against the median cell's (relative,
// free of the current sensor's errors) and against the current step (absolute, at 25 C).

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "diagnosis/Analysis.h"
#include "diagnosis/Thresholds.h"

namespace bms::diagnosis {

using namespace limits;

namespace {

bool InWindow(const Sample& s) {
    return s.HasCurrent() && s.allCells && s.temperatureTenths >= kStepMinTempTenths &&
           s.temperatureTenths <= kStepMaxTempTenths;
}

double MedianCell(const Sample& s) {
    std::array<std::int16_t, kCells> sorted = s.cells;
    std::sort(sorted.begin(), sorted.end());
    return (sorted[kCells / 2 - 1] + sorted[kCells / 2]) / 2.0;
}

// The pack's state of charge (%) at reading a: the median cell's voltage with the drop over its
// resistance (mOhm, from this very step) taken out, on the OCV table; the board's own figure
// only without a table.
std::optional<double> StepSoc(const Context& context, const Sample& a, double medianMohm) {
    const double amps = (a.current - context.offsetMa) / 1000.0;
    if (const auto soc = RestedSoc(context.chemistry, MedianCell(a) - amps * medianMohm)) {
        return *soc * 100.0;
    }
    if (a.stateOfCharge < 0) {
        return std::nullopt;
    }
    return static_cast<double>(a.stateOfCharge);
}

// The 95 % half-width of a median of values, from their spread (median absolute deviation).
double MedianInterval(std::vector<float> values, double median) {
    if (values.size() < 2) {
        return std::abs(median);
    }
    for (float& v : values) {
        v = static_cast<float>(std::abs(v - median));
    }
    const double sigma = Median(values).value_or(0.0) * 1.4826;
    // A median's standard error is about 1.25 times a mean's.
    return 1.96 * 1.2533 * sigma / std::sqrt(static_cast<double>(values.size()));
}

// Counts sessions: a new one after a gap in the readings or after a long rest.
class SessionCounter {
public:
    SessionCounter(const Context& context) : context_(context) {}
    int At(std::size_t k) {
        const std::vector<Sample>& s = context_.samples;
        for (; next_ <= k; ++next_) {
            const Sample& now = s[next_];
            const bool quiet =
                !now.HasCurrent() || std::abs(now.current - context_.offsetMa) < context_.restMaxMa;
            const bool gap = next_ > 0 && now.time - s[next_ - 1].time > kSessionGapS;
            if (next_ == 0 || gap ||
                (!quiet && resting_ && now.time - restSince_ >= kSessionRestS)) {
                ++session_;
            }
            if (quiet) {
                if (!resting_ || gap) {
                    restSince_ = now.time;
                }
                resting_ = true;
            } else {
                resting_ = false;
            }
        }
        return session_;
    }

private:
    const Context& context_;
    std::size_t next_ = 0;
    int session_ = 0;
    bool resting_ = false;
    std::int64_t restSince_ = 0;
};

}  // namespace

StepResult MeasureSteps(const Context& context) {
    const std::vector<Sample>& s = context.samples;
    StepResult result;
    std::array<std::vector<float>, kCells> ratio, deviation;
    // Each step's absolute figures, chosen from once all are seen.
    struct Absolute {
        std::int64_t span = 0;
        bool corrected = false;
        float kelvin = 0;
        std::array<float, kCells> mohm{};
    };
    std::vector<Absolute> absolutes;
    std::array<std::vector<float>, kCells - 1> pairSum;
    int coldSteps = 0;
    SessionCounter sessions(context);
    int lastStepSession = 0;
    const double eaOverR = kActivationEnergy / kGasConstant;
    for (std::size_t k = 2; k + 2 < s.size(); ++k) {
        const Sample& a = s[k - 1];
        const Sample& b = s[k + 1];
        if (b.time - a.time > kRelativeStepMaxSpanS || !InWindow(a) || !InWindow(b)) {
            continue;
        }
        const std::int32_t dI = b.current - a.current;
        const std::int32_t absDI = std::abs(dI);
        if (absDI < kStepMinDeltaMa) {
            continue;
        }
        const Sample& before = s[k - 2];
        const Sample& after = s[k + 2];
        // Steady on both sides: read slowly, the neighbours are further off, and a level held
        // for a few seconds is still one level.
        const std::int64_t span = b.time - a.time;
        const std::int64_t neighbourSpan = std::max<std::int64_t>(kStepMaxSpanS, span);
        if (!before.HasCurrent() || !after.HasCurrent() || a.time - before.time > neighbourSpan ||
            after.time - b.time > neighbourSpan ||
            std::abs(a.current - before.current) > kStepSteadyShare * absDI ||
            std::abs(after.current - b.current) > kStepSteadyShare * absDI) {
            continue;
        }
        std::array<float, kCells> dv{};
        for (std::size_t c = 0; c < kCells; ++c) {
            dv[c] = static_cast<float>(b.cells[c] - a.cells[c]);
        }
        std::array<float, kCells> sorted = dv;
        std::sort(sorted.begin(), sorted.end());
        const double median = (sorted[kCells / 2 - 1] + sorted[kCells / 2]) / 2.0;
        // The voltage must follow the current (a step the cells did not see is no step).
        if (std::abs(median) < kStepMinMedianMv || (median > 0) != (dI > 0)) {
            continue;
        }
        const double medianMohm = median / static_cast<double>(dI) * 1000.0;
        const auto soc = StepSoc(context, a, medianMohm);
        if (!soc || *soc < kStepMinSoc || *soc > kStepMaxSoc) {
            continue;
        }
        ++result.accepted;
        const int session = sessions.At(k);
        if (session != lastStepSession) {
            ++result.stepSessions;
            lastStepSession = session;
        }
        const double kelvin = (a.temperatureTenths + b.temperatureTenths) / 20.0 + 273.15;
        const double tenths = (kelvin - 273.15) * 10.0;
        coldSteps += tenths < kStepColdTenths ? 1 : 0;
        const bool corrected = tenths >= kCorrectMinTempTenths && tenths <= kCorrectMaxTempTenths;
        const double to25 = std::exp(-eaOverR * (1.0 / kelvin - 1.0 / kReferenceKelvin));
        const double sign = dI > 0 ? 1.0 : -1.0;
        Absolute step{span, corrected, static_cast<float>(kelvin), {}};
        for (std::size_t c = 0; c < kCells; ++c) {
            ratio[c].push_back(static_cast<float>(dv[c] / median));
            // mV per mA is ohms.
            step.mohm[c] = static_cast<float>(dv[c] / static_cast<double>(dI) * 1000.0 * to25);
            deviation[c].push_back(static_cast<float>(sign * (dv[c] - median)));
            if (c + 1 < kCells) {
                pairSum[c].push_back(
                    static_cast<float>(sign * (dv[c] - median + dv[c + 1] - median)));
            }
        }
        absolutes.push_back(step);
    }
    result.sessions = s.empty() ? 0 : sessions.At(s.size() - 1);
    // The absolute figure from steps inside the correction's band when there are any, and of
    // those the ones read within the 2-10 s polarisation when there are any; labelled with the
    // readings' median span, the time after the step they give.
    const bool anyCorrected = std::any_of(absolutes.begin(), absolutes.end(),
                                          [](const Absolute& a) { return a.corrected; });
    result.mohmOutsideCorrection = !anyCorrected && !absolutes.empty();
    const bool anyShort = std::any_of(absolutes.begin(), absolutes.end(), [&](const Absolute& a) {
        return a.corrected == anyCorrected && a.span <= kStepMaxSpanS;
    });
    std::array<std::vector<float>, kCells> absolute;
    std::vector<float> absoluteKelvins, spans;
    for (const Absolute& a : absolutes) {
        if (a.corrected != anyCorrected || (anyShort && a.span > kStepMaxSpanS)) {
            continue;
        }
        absoluteKelvins.push_back(a.kelvin);
        spans.push_back(static_cast<float>(a.span));
        for (std::size_t c = 0; c < kCells; ++c) {
            absolute[c].push_back(a.mohm[c]);
        }
    }
    result.mohmSeconds = Median(spans);
    // The correction's own uncertainty: the activation energy's spread over the distance from
    // 25 C of the steps' median temperature.
    const double kelvin = Median(absoluteKelvins).value_or(kReferenceKelvin);
    const double correctionShare = std::expm1(kActivationEnergyUncertainty / kGasConstant *
                                              std::abs(1.0 / kelvin - 1.0 / kReferenceKelvin));
    const double coldShare =
        result.accepted > 0 && coldSteps * 2 > result.accepted ? kColdShare : 0.0;
    for (std::size_t c = 0; c < kCells; ++c) {
        result.steps[c] = static_cast<int>(ratio[c].size());
        result.relative[c] = Median(ratio[c]);
        if (result.relative[c]) {
            result.relativeUncertainty[c] = std::hypot(
                MedianInterval(ratio[c], *result.relative[c]), coldShare * *result.relative[c]);
        }
        std::vector<float> copy = absolute[c];
        result.mohm25[c] = Median(absolute[c]);
        if (result.mohm25[c]) {
            result.mohmUncertainty[c] =
                std::hypot(std::hypot(MedianInterval(copy, *result.mohm25[c]),
                                      correctionShare * *result.mohm25[c]),
                           kCurrentGainShare * *result.mohm25[c]);
        }
        result.deviationMv[c] = Median(deviation[c]);
        if (c + 1 < kCells) {
            result.pairSumMv[c] = Median(pairSum[c]);
        }
    }
    return result;
}

}  // namespace bms::diagnosis
