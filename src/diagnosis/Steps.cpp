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

// Both ends of a step must pass. The bounds are inclusive, so readings at exactly 20 % or 90 %
// charge, or at 0.0 C or 45.0 C, still count.
bool InWindow(const Sample& s) {
    return s.HasCurrent() && s.allCells && s.stateOfCharge >= kStepMinSoc &&
           s.stateOfCharge <= kStepMaxSoc && s.temperatureTenths >= kStepMinTempTenths &&
           s.temperatureTenths <= kStepMaxTempTenths;
}

// Counts sessions: a new one after a gap in the readings or after a long rest.
class SessionCounter {
public:
    SessionCounter(const Context& context) : context_(context) {}
    // Walks on from where the last call stopped, so calls must come with rising k; a smaller k
    // gets the count already reached, not its own. The first reading opens session 1, which leaves
    // 0 free to mean none yet.
    int At(std::size_t k) {
        const std::vector<Sample>& s = context_.samples;
        for (; next_ <= k; ++next_) {
            const Sample& now = s[next_];
            // A reading without current counts as quiet, so it can begin or prolong a rest.
            const bool quiet = !now.HasCurrent() || std::abs(now.current) < context_.restMaxMa;
            const bool gap = next_ > 0 && now.time - s[next_ - 1].time > kSessionGapS;
            // A rest opens a session only once load returns: resting since 0 with load at 1800 s
            // does, with load at 1799 s does not. A rest that runs to the last reading adds none.
            if (next_ == 0 || gap ||
                (!quiet && resting_ && now.time - restSince_ >= kSessionRestS)) {
                ++session_;
            }
            if (quiet) {
                // A gap has already opened a session, so the rest clock restarts with it.
                // Otherwise a rest from 0, a gap until 5000 and load at 5010 would count two
                // sessions for one pause.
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

// Half the distance between two ranked values around the median, or nothing below six values.
// Sorts the caller's vector in place.
std::optional<double> MedianHalfWidth(std::vector<float>& values) {
    const std::size_t n = values.size();
    if (n < 6) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    // Ranks n/2 -+ 0.98 sqrt(n): the binomial's 95 % about the median.
    const double spread = 0.98 * std::sqrt(static_cast<double>(n));
    // For n = 100 the spread is 9.8, giving indices 40 and 60. For n = 6 it is 2.4, giving 0 and
    // 6, and the upper one is clamped to 5, so the whole range is used.
    const auto low =
        static_cast<std::size_t>(std::max(0.0, std::floor(static_cast<double>(n) / 2.0 - spread)));
    const auto high =
        std::min(n - 1, static_cast<std::size_t>(std::ceil(static_cast<double>(n) / 2.0 + spread)));
    return (values[high] - values[low]) / 2.0;
}

StepResult MeasureSteps(const Context& context) {
    const std::vector<Sample>& s = context.samples;
    StepResult result;
    std::array<std::vector<float>, kCells> ratio, mohm, deviation;
    std::array<std::vector<float>, kCells - 1> pairSum;
    SessionCounter sessions(context);
    int lastStepSession = 0;
    const double eaOverR = kActivationEnergy / kGasConstant;
    // Keeps k-2 to k+2 inside the readings. The bound is written as a sum because size() - 2 would
    // wrap around with fewer than two readings.
    for (std::size_t k = 2; k + 2 < s.size(); ++k) {
        const Sample& a = s[k - 1];
        const Sample& b = s[k + 1];
        if (b.time - a.time > kStepMaxSpanS || !InWindow(a) || !InWindow(b)) {
            continue;
        }
        const std::int32_t dI = b.current - a.current;
        const std::int32_t absDI = std::abs(dI);
        if (absDI < kStepMinDeltaMa) {
            continue;
        }
        // The current must hold still on both sides: for a 5000 mA step, each outer reading may
        // differ from its inner neighbour by at most 500 mA.
        const Sample& before = s[k - 2];
        const Sample& after = s[k + 2];
        if (!before.HasCurrent() || !after.HasCurrent() || a.time - before.time > kStepMaxSpanS ||
            after.time - b.time > kStepMaxSpanS ||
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
        ++result.accepted;
        // Called for accepted steps only; the counter catches up over the readings skipped
        // between. Session numbers never fall, so comparing with the last one is enough to count
        // distinct sessions.
        const int session = sessions.At(k);
        if (session != lastStepSession) {
            ++result.stepSessions;
            lastStepSession = session;
        }
        const double kelvin = (a.temperatureTenths + b.temperatureTenths) / 20.0 + 273.15;
        // Scales a resistance to 25 C: the factor is 1 there and about 0.65 at 10 C, where the
        // cell reads higher.
        const double to25 = std::exp(-eaOverR * (1.0 / kelvin - 1.0 / kReferenceKelvin));
        // Turns discharge steps round, so a positive deviation means the cell moved more than the
        // median in either direction.
        const double sign = dI > 0 ? 1.0 : -1.0;
        for (std::size_t c = 0; c < kCells; ++c) {
            // With dv 45 mV, median 30 mV and dI 1500 mA, the ratio is 1.5 and the resistance 30
            // mOhm before the temperature factor. The minimum on the median above rules out a
            // division by zero.
            ratio[c].push_back(static_cast<float>(dv[c] / median));
            // mV per mA is ohms.
            mohm[c].push_back(static_cast<float>(dv[c] / static_cast<double>(dI) * 1000.0 * to25));
            deviation[c].push_back(static_cast<float>(sign * (dv[c] - median)));
            // Summed within each step, because a median of sums is not the sum of two medians.
            // Deviations of +20 and -18 mV leave 2.
            if (c + 1 < kCells) {
                pairSum[c].push_back(
                    static_cast<float>(sign * (dv[c] - median + dv[c + 1] - median)));
            }
        }
    }
    // Runs the counter to the end, so sessions after the last accepted step count too. The empty
    // check keeps size() - 1 from wrapping.
    result.sessions = s.empty() ? 0 : sessions.At(s.size() - 1);
    for (std::size_t c = 0; c < kCells; ++c) {
        result.steps[c] = static_cast<int>(ratio[c].size());
        // Each list is sorted on its own here, so from now on equal indices in ratio and mohm no
        // longer belong to the same step.
        result.relativeHalfWidth[c] = MedianHalfWidth(ratio[c]);
        result.mohm25HalfWidth[c] = MedianHalfWidth(mohm[c]);
        result.relative[c] = Median(ratio[c]);
        result.mohm25[c] = Median(mohm[c]);
        result.deviationMv[c] = Median(deviation[c]);
        if (c + 1 < kCells) {
            result.pairSumMv[c] = Median(pairSum[c]);
        }
    }
    return result;
}

}  // namespace bms::diagnosis
