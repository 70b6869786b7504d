/*
 * Runs a bench test from the first reading to the report: a settled rest, a train of load pulses,
 * an optional capacity discharge, then a diagnosis over the readings gathered. The phases read the
 * board through Cycle, which also records the reading, checks the safety limits and polls the
 * load, so they all stop for the same reasons. A phase returns text to stop the whole test and
 * nothing to let it go on, even when it skips itself. Run orders the phases, switches the load off
 * however they ended, and diagnoses a stopped test too.
 */
#include "benchtest/Procedure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "diagnosis/Diagnose.h"
#include "diagnosis/PackSeries.h"
#include "diagnosis/Thresholds.h"

namespace bms::benchtest {

namespace {

constexpr std::size_t kCells = 10;

std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Mean of the fifth and sixth of the ten sorted cells, in mV. None unless all ten read above zero,
// since a missing cell would shift the middle.
std::optional<double> MedianCell(const history::Reading& r) {
    std::vector<int> mv;
    for (const auto& c : r.cells) {
        if (c && *c > 0) {
            mv.push_back(*c);
        }
    }
    if (mv.size() != kCells) {
        return std::nullopt;
    }
    std::sort(mv.begin(), mv.end());
    return (mv[kCells / 2 - 1] + mv[kCells / 2]) / 2.0;
}

diagnosis::Chemistry ToDiagnosis(packsim::Chemistry c) {
    return c == packsim::Chemistry::Lfp ? diagnosis::Chemistry::Lfp : diagnosis::Chemistry::Nmc;
}

}  // namespace

const char* PhaseName(Phase phase) {
    switch (phase) {
        case Phase::Settle:
            return "settle";
        case Phase::Pulses:
            return "pulses";
        case Phase::Capacity:
            return "capacity";
        case Phase::Rest:
            return "rest";
        case Phase::Result:
            return "result";
    }
    return "?";
}

Procedure::Procedure(BoardReader& board, LoadControl& load, BenchClock& clock, BenchSetup setup,
                     Plan plan)
    : board_(board), load_(load), clock_(clock), setup_(setup), plan_(std::move(plan)) {}

// Only the pointer is kept, so the flag must outlive the run. Cycle looks at it before each board
// read, so a stop request waits for a read already under way.
void Procedure::StopWhen(const std::atomic<bool>* stop, std::string reason) {
    stop_ = stop;
    stopReason_ = std::move(reason);
}

// The phases write their own figures, such as the rest deviations, straight into progress_ before
// calling this; the observer then gets everything in one piece.
void Procedure::Report(Phase phase, const std::string& waitingFor, double elapsed,
                       std::optional<double> left) {
    progress_.phase = phase;
    progress_.waitingFor = waitingFor;
    progress_.elapsedS = elapsed;
    progress_.secondsLeft = left;
    if (observer_) {
        observer_(progress_);
    }
}

// Returns a stop reason, or none with out filled. A read without an answer is retried here, so
// callers see only real readings or a stop.
std::optional<std::string> Procedure::Cycle(history::Reading& out) {
    for (;;) {
        if (stop_ && stop_->load()) {
            return stopReason_;
        }
        std::optional<history::Reading> r = board_.ReadCycle();
        const double now = clock_.Now();
        if (!r) {
            // Silence is counted from the last answer, or from the start of Run before the first.
            // After an answer at 100 s, failed reads ending at 102 s and 104 s are retried, and
            // one ending at 105 s stops the test.
            if (now - lastAnswer_ >= kBoardSilentS) {
                return "the board stopped answering (nothing for " + Fixed(now - lastAnswer_, 0) +
                       " s, the limit " + Fixed(kBoardSilentS, 0) + " s)";
            }
            continue;
        }
        lastAnswer_ = now;
        if (recorder_) {
            recorder_(*r);
        }
        // Stored before the safety check, so that the reading that stops a test still reaches the
        // diagnosis.
        readings_.push_back(*r);
        out = *r;
        if (std::optional<std::string> unsafe = SafetyStop(*r, setup_.chemistry)) {
            return unsafe;
        }
        // The load is asked every cycle, on or off: one that stopped answering is found
        // before it is needed to switch off.
        Result<std::optional<double>> amps = load_.MeasureAmps();
        if (!amps) {
            return "the load stopped answering (" + amps.error() + ")";
        }
        // Becomes none when the load has no reading of its own; Capacity then falls back on the
        // board's current.
        loadAmps_ = *amps;
        // Amperes become mA to match the board. Readings with the input off are added too: they
        // supply the points near zero that give the fit its spread.
        if (*amps && r->current) {
            sense_.Add(**amps * 1000.0, *r->current);
        }
        return std::nullopt;
    }
}

// The current is set before the input goes on, so the load never starts at an earlier level. When
// switching off, amps is ignored.
std::optional<std::string> Procedure::Switch(bool on, double amps) {
    if (on) {
        if (Status set = load_.SetCurrent(amps); !set) {
            return "the load refused the current: " + set.error();
        }
        level_ = amps;
    }
    if (Status set = load_.SetInput(on); !set) {
        return std::string("the load refused to switch its input ") + (on ? "on" : "off") + ": " +
               set.error();
    }
    // Changed only after the load accepted the command, because Pulses tells a pulse from a rest
    // by it.
    inputOn_ = on;
    return std::nullopt;
}

// Ends when every cell has nearly stopped drifting, or at the time limit with an extrapolated
// rest. Either way it leaves each cell's deviation from the median in the report.
std::optional<std::string> Procedure::Settle() {
    const double start = clock_.Now();
    std::vector<std::pair<double, history::Reading>> seen;
    for (;;) {
        history::Reading r;
        if (auto stop = Cycle(r)) {
            return stop;
        }
        const double now = clock_.Now();
        seen.emplace_back(now, r);
        const std::optional<double> median = MedianCell(r);
        for (std::size_t c = 0; c < kCells; ++c) {
            progress_.restDeviationMv[c] =
                median && r.cells[c] ? std::optional<double>(*r.cells[c] - *median) : std::nullopt;
        }
        // The reading a window ago, and every cell's rate since.
        const auto old = std::find_if(seen.begin(), seen.end(), [&](const auto& s) {
            // Picks the oldest reading still inside the window. Readings seldom fall exactly one
            // window apart, so the rate below divides by the real gap.
            return s.first >= now - plan_.settleWindowS;
        });
        double worst = 0;
        // No rate counts before a full window has passed, and old must be earlier than now or the
        // division below would be by zero.
        bool measured = now - start >= plan_.settleWindowS && old != seen.end() && old->first < now;
        for (std::size_t c = 0; measured && c < kCells; ++c) {
            // One missing cell voids the rate for this cycle; the wait simply goes on.
            if (!r.cells[c] || !old->second.cells[c]) {
                measured = false;
                break;
            }
            // The fastest cell decides, in either direction: 3 mV over 120 s is 1.5 mV/min.
            worst = std::max(
                worst, std::abs(*r.cells[c] - *old->second.cells[c]) * 60.0 / (now - old->first));
        }
        if (measured && worst <= plan_.settleMvPerMin) {
            report_.restDeviationMv = progress_.restDeviationMv;
            return std::nullopt;
        }
        if (now - start >= plan_.settleMaxS) {
            // Relaxation extrapolated from three equally spaced readings (an exponential's
            // limit, Aitken): an estimate, marked so.
            const auto at = [&](double t) {
                // The reading nearest in time to t, since none need lie exactly on it.
                return std::min_element(seen.begin(), seen.end(),
                                        [&](const auto& a, const auto& b) {
                                            return std::abs(a.first - t) < std::abs(b.first - t);
                                        });
            };
            // With the reading just taken these make three points a quarter of the limit apart:
            // for a 40 min limit, 20 and 10 min ago and now.
            const auto& v1 = at(now - plan_.settleMaxS / 2)->second;
            const auto& v2 = at(now - plan_.settleMaxS / 4)->second;
            std::array<double, kCells> limit{};
            for (std::size_t c = 0; c < kCells; ++c) {
                const double a = v1.cells[c].value_or(0), b = v2.cells[c].value_or(0),
                             z = r.cells[c].value_or(0);
                const double d = a + z - 2 * b;
                // Cells at 3700, 3690 and 3685 mV give d = 5 and a limit of 3680 mV: the drop
                // halves each time, so 5 mV are still to come. When d is near zero the points lie
                // almost on a line and the quotient would run wild, so the latest reading stands.
                limit[c] = std::abs(d) > 0.5 ? (a * z - b * b) / d : z;
            }
            std::array<double, kCells> sorted = limit;
            std::sort(sorted.begin(), sorted.end());
            // The median is taken of the extrapolated values, not of the last reading, so that the
            // deviations compare like with like.
            const double mid = (sorted[kCells / 2 - 1] + sorted[kCells / 2]) / 2.0;
            for (std::size_t c = 0; c < kCells; ++c) {
                report_.restDeviationMv[c] = limit[c] - mid;
            }
            report_.settleEstimate = true;
            report_.notes +=
                "rest extrapolated after " + Fixed(plan_.settleMaxS / 60, 0) + " min (estimate); ";
            return std::nullopt;
        }
        Report(Phase::Settle,
               measured ? "every cell's change below " + Fixed(plan_.settleMvPerMin, 1) +
                              " mV/min (now " + Fixed(worst, 1) + ")"
                        : "a rest of " + Fixed(plan_.settleWindowS, 0) + " s to measure the change",
               now - start, plan_.settleMaxS - (now - start));
    }
}

// Repeats the pulse train until the relative resistances are known closely enough or time runs
// out. It needs a reading in readings_, which the first Cycle in Run provides.
std::optional<std::string> Procedure::Pulses() {
    const history::Reading& last = readings_.back();
    const int soc = last.stateOfCharge.value_or(-1);
    if (soc < diagnosis::limits::kStepMinSoc || soc > diagnosis::limits::kStepMaxSoc) {
        report_.notes += "pulses skipped: the state of charge " + std::to_string(soc) +
                         " % is outside " + std::to_string(diagnosis::limits::kStepMinSoc) + "-" +
                         std::to_string(diagnosis::limits::kStepMaxSoc) + " %; ";
        return std::nullopt;
    }
    report_.stateOfCharge = soc;
    const double start = clock_.Now();
    // Convergence is judged on readings from here on; the final diagnosis takes the whole run.
    const std::size_t first = readings_.size();
    const auto levelOf = [&](const Pulse& p) {
        const double oneC = setup_.ratedMah > 0 ? setup_.ratedMah / 1000.0 : report_.allowedAmps;
        // For a 3000 mAh pack, 0.5 C is 1.5 A, while 0.2 C is raised from 0.6 A to 1 A. The clamp
        // needs an upper bound of at least 1 A, which AllowedCurrent guarantees by refusing less.
        // Without a rated capacity, 1 C stands for the allowed current.
        return std::clamp(p.c * oneC, 1.0, report_.allowedAmps);
    };
    for (const Pulse& p : plan_.train) {
        report_.currents.push_back(levelOf(p));
    }
    std::size_t index = 0;
    if (auto refused = Switch(true, levelOf(plan_.train[0]))) {
        return refused;
    }
    double since = clock_.Now();
    for (;;) {
        history::Reading r;
        if (auto stop = Cycle(r)) {
            return stop;
        }
        const double now = clock_.Now();
        // The index keeps counting while the train repeats: in a train of three, index 4 is the
        // second pulse again.
        const Pulse& pulse = plan_.train[index % plan_.train.size()];
        // Checked only after a cycle, so a pulse or rest can outlast its set time by up to about
        // one read.
        if (inputOn_ && now - since >= pulse.seconds) {
            if (auto refused = Switch(false, 0)) {
                return refused;
            }
            since = now;
        } else if (!inputOn_ && now - since >= pulse.restSeconds) {
            // The figures so far, from the session's readings: done when converged.
            diagnosis::PackSeries series;
            for (std::size_t k = first; k < readings_.size(); ++k) {
                series.Add(readings_[k]);
            }
            diagnosis::PackFacts facts;
            facts.chemistry = ToDiagnosis(setup_.chemistry);
            facts.guidedSession = true;
            const diagnosis::Diagnosis d = diagnosis::Diagnose(series, "", facts);
            progress_.acceptedSteps = d.acceptedSteps;
            // Enough accepted steps are not sufficient: every cell also needs an interval within
            // the limit. With a limit of 0.05, nine cells at 0.03 and one at 0.06, or one with no
            // interval yet, keep the pulses going.
            bool converged = d.acceptedSteps >= plan_.minSteps;
            for (std::size_t c = 0; c < kCells; ++c) {
                progress_.relative[c] = d.cells[c].relativeResistance;
                progress_.relativeHalfWidth[c] = d.cells[c].relativeResistanceUncertainty;
                if (!d.cells[c].relativeResistanceUncertainty ||
                    *d.cells[c].relativeResistanceUncertainty > plan_.relativeHalfWidth) {
                    converged = false;
                }
            }
            if (converged) {
                return std::nullopt;
            }
            // Tested only when a rest is over, so the time limit never cuts a pulse short. Both
            // normal ends of the loop therefore leave the input off for the next phase.
            if (now - start >= plan_.pulsesMaxS) {
                report_.notes += "pulses ended at their time limit of " +
                                 Fixed(plan_.pulsesMaxS / 60, 0) + " min before converging; ";
                return std::nullopt;
            }
            ++index;
            if (auto refused = Switch(true, levelOf(plan_.train[index % plan_.train.size()]))) {
                return refused;
            }
            since = now;
        }
        Report(Phase::Pulses,
               std::to_string(progress_.acceptedSteps) + " of " + std::to_string(plan_.minSteps) +
                   " steps, every interval within +-" + Fixed(plan_.relativeHalfWidth, 2),
               now - start, plan_.pulsesMaxS - (now - start));
    }
}

// Discharges a full pack until its lowest cell reaches the end voltage, adding up the charge
// drawn, then rests. A skip returns none, so the test still counts as finished.
std::optional<std::string> Procedure::Capacity() {
    if (!setup_.capacity) {
        return std::nullopt;
    }
    const history::Reading& last = readings_.back();
    const int topMv = static_cast<int>(packsim::ChargeTopVoltage(setup_.chemistry) * 1000.0 + 0.5);
    if (!setup_.confirmedFull) {
        report_.notes += "capacity skipped: the pack was not confirmed charged full; ";
        return std::nullopt;
    }
    // The technician's word is not enough: the board's highest cell must be near the charge top as
    // well. A missing value counts as 0 and skips the step.
    if (last.cellMax.value_or(0) < topMv - diagnosis::limits::kFullTopMarginMv) {
        report_.notes += "capacity skipped: the highest cell is at " +
                         std::to_string(last.cellMax.value_or(0)) + " mV, not full; ";
        return std::nullopt;
    }
    // With a 3.0 V cut-off this is 3100 mV, 50 mV above where SafetyStop would end the whole test.
    // The end margin must stay the larger of the two, or no discharge could end normally by
    // voltage.
    const int endMv = static_cast<int>(packsim::CutOffVoltage(setup_.chemistry) * 1000.0 + 0.5) +
                      kCapacityEndMarginMv;
    // A gentle discharge: at 1 C the drop across the cells ends it well before empty.
    const double amps = setup_.ratedMah > 0 ? std::clamp(setup_.ratedMah / 1000.0 * kCapacityC, 1.0,
                                                         report_.allowedAmps)
                                            : report_.allowedAmps;
    if (auto refused = Switch(true, amps)) {
        return refused;
    }
    const double start = clock_.Now();
    CapacityFigures figures;
    figures.amps = amps;
    figures.fromLoad = !load_.Manual();
    double previousT = start;
    // Empty until a current is known, so the first reading only sets the starting point of the
    // sum.
    std::optional<double> previousA;
    for (;;) {
        history::Reading r;
        if (auto stop = Cycle(r)) {
            return stop;
        }
        const double now = clock_.Now();
        // Drawn now, A: the load's reading, else the board's corrected by the fitted sense.
        std::optional<double> drawn = loadAmps_;
        if (!drawn && r.current) {
            const SenseFit fit = sense_.Fit().value_or(SenseFit{});
            // Solves the sense line for the true current: with offset 20 mA and gain 0.98, a board
            // reading of -1940 mA gives 1960 / 0.98 = 2000 mA, or 2 A. Without a fit, the defaults
            // of gain 1 and offset 0 just flip the sign.
            drawn = (fit.offsetMa - *r.current) / fit.gain / 1000.0;
        }
        if (drawn && previousA) {
            // Mean of the two currents times the seconds between them; dividing ampere-seconds by
            // 3.6 gives mAh, so 1.5 A over 2 s adds 0.83 mAh. An interval with an unknown current
            // at either end adds nothing.
            figures.deliveredMah += (*drawn + *previousA) / 2.0 * (now - previousT) / 3.6;
        }
        previousA = drawn;
        previousT = now;
        progress_.deliveredMah = figures.deliveredMah;
        // Starts above any cell voltage, so a reading without usable cells does not end the
        // discharge.
        int lowest = 1 << 30;
        for (std::size_t c = 0; c < kCells; ++c) {
            if (r.cells[c] && *r.cells[c] > 0 && *r.cells[c] < lowest) {
                lowest = *r.cells[c];
                // Found anew each cycle, so it ends as the lowest cell of the last reading,
                // counted from 1; on a tie the lower number stays.
                figures.limitingCell = static_cast<int>(c) + 1;
            }
        }
        if (lowest <= endMv || now - start >= plan_.capacityMaxS) {
            if (now - start >= plan_.capacityMaxS) {
                report_.notes += "capacity ended at its time limit; ";
            }
            figures.seconds = now - start;
            break;
        }
        std::optional<double> left;
        if (r.capacityLeft && amps > 0) {
            // Time to drain what the board says is left: 1500 mAh at 1.5 A is 3600 s. It serves
            // the display only and does not end the discharge.
            left = *r.capacityLeft / 1000.0 / amps * 3600.0;
        }
        Report(Phase::Capacity, "a cell at " + std::to_string(endMv) + " mV", now - start, left);
    }
    if (auto refused = Switch(false, 0)) {
        return refused;
    }
    // Reached only after a completed discharge and an accepted switch-off; a stop before this
    // leaves no capacity in the report.
    report_.capacity = figures;
    // This phase logs its discharge and its rest separately, which is why Run makes no entry for
    // it.
    report_.phases.push_back({Phase::Capacity, figures.seconds});
    const double restStart = clock_.Now();
    for (;;) {
        history::Reading r;
        if (auto stop = Cycle(r)) {
            return stop;
        }
        const double now = clock_.Now();
        if (now - restStart >= plan_.capacityRestS) {
            report_.phases.push_back({Phase::Rest, now - restStart});
            return std::nullopt;
        }
        Report(Phase::Rest, "the rest after the discharge", now - restStart,
               plan_.capacityRestS - (now - restStart));
    }
}

// Works on whatever was gathered, including the readings of a stopped test. The temperature is the
// mean of those that came, and the last serial number seen wins.
void Procedure::Diagnose() {
    diagnosis::PackSeries series;
    double temperature = 0;
    int temperatures = 0;
    std::string serial;
    for (const history::Reading& r : readings_) {
        series.Add(r);
        if (r.temperatureTenths) {
            temperature += *r.temperatureTenths / 10.0;
            ++temperatures;
        }
        if (r.serialNumber) {
            serial = *r.serialNumber;
        }
    }
    if (temperatures > 0) {
        report_.temperatureC = temperature / temperatures;
    }
    diagnosis::PackFacts facts;
    facts.chemistry = ToDiagnosis(setup_.chemistry);
    if (setup_.ratedMah > 0) {
        facts.ratedCapacityMah = static_cast<std::int32_t>(setup_.ratedMah);
    }
    facts.guidedSession = true;
    report_.diagnosis = diagnosis::Diagnose(series, serial, facts);
    report_.sense = sense_.Fit();
    // The board's current steps read gain times the true ones: the absolute figures scale
    // back by it (the relative ones do not see it).
    if (report_.sense) {
        // At a gain of 0.98 a true 1 A step reads 0.98 A, so 20 mV across a cell looks like 20.4
        // mohm; times 0.98 it is 20 again. The uncertainty scales by the same factor.
        for (diagnosis::CellFigures& cell : report_.diagnosis.cells) {
            if (cell.resistance) {
                *cell.resistance *= report_.sense->gain;
            }
            if (cell.resistanceUncertainty) {
                *cell.resistanceUncertainty *= report_.sense->gain;
            }
        }
    }
}

BenchReport Procedure::Run() {
    double phaseStart = clock_.Now();
    lastAnswer_ = phaseStart;
    // Each phase is timed from the end of the one before.
    const auto endPhase = [&](Phase phase) {
        const double now = clock_.Now();
        report_.phases.push_back({phase, now - phaseStart});
        phaseStart = now;
    };
    // Wrapped in a lambda so that every early return still comes out at the switch-off below.
    std::optional<std::string> stop = [&]() -> std::optional<std::string> {
        history::Reading first;
        if (auto s = Cycle(first)) {
            return s;
        }
        const double packVolts = first.packVoltage.value_or(0) / 1000.0;
        // Must come before AllowedCurrent, which refuses an unknown capacity unless the 1 C limit
        // was raised. The later phases use the figure too.
        if (setup_.ratedMah <= 0 && first.fullChargeCapacity.value_or(0) > 0) {
            setup_.ratedMah = *first.fullChargeCapacity;
            report_.notes += "rated capacity taken from the board's full-charge capacity; ";
        }
        Result<double> allowed = AllowedCurrent(setup_, packVolts);
        if (!allowed) {
            return "not started: " + allowed.error();
        }
        report_.allowedAmps = *allowed;
        // The load's own protections first: a program killed outright still leaves the pack
        // safe. The timer covers the longest time the input is meant to stay on.
        scpi::LoadProtections p;
        // With a 3.0 V cut-off this is 10 x 3.05 = 30.5 V for the pack.
        p.underVolts =
            kCells * (packsim::CutOffVoltage(setup_.chemistry) + kCutoffSafetyMarginMv / 1000.0);
        double longest = 0;
        for (const Pulse& pulse : plan_.train) {
            longest = std::max(longest, pulse.seconds);
        }
        if (setup_.capacity) {
            longest = std::max(longest, plan_.capacityMaxS);
        }
        // Longest pulse of 30 s and no capacity step: 90 s. With the capacity step its time limit
        // counts as well, since the input stays on throughout.
        p.timerSeconds = longest + kProtectionTimerMarginS;
        // Headroom above the allowed current, so that normal running does not trip the load: 3 A
        // at 37 V gives limits of 3.15 A and 122.1 W.
        p.currentLimit = *allowed * 1.05;
        p.powerLimit = *allowed * packVolts * 1.1;
        Result<std::string> prepared = load_.Prepare(p);
        if (!prepared) {
            return "the load refused its settings: " + prepared.error();
        }
        report_.protections = *prepared;
        phaseStart = clock_.Now();
        if (setup_.rested) {
            report_.notes += "settle skipped: the pack has rested (the technician's word); ";
        } else {
            if (auto s = Settle()) {
                return s;
            }
            endPhase(Phase::Settle);
        }
        if (auto s = Pulses()) {
            return s;
        }
        endPhase(Phase::Pulses);
        if (auto s = Capacity()) {
            return s;
        }
        phaseStart = clock_.Now();
        return std::nullopt;
    }();
    // Every way out: the input off by command first, read back, and said.
    const Status off = load_.SwitchOff();
    inputOn_ = false;
    // Switching off by hand is only a prompt with nothing to read back, so it is never reported as
    // confirmed.
    if (load_.Manual()) {
        report_.loadOff = "the load is switched by hand: switch it off now";
    } else if (off) {
        report_.loadOffConfirmed = true;
        report_.loadOff = "the load's input is off (read back)";
    } else {
        report_.loadOff = "the load's input could not be confirmed off (" + off.error() +
                          "): switch it off at the load";
    }
    report_.finished = !stop;
    report_.stopReason = stop.value_or("");
    // Comes after the switch-off, so the load does not stay on while the figures are worked out.
    Diagnose();
    endPhase(Phase::Result);
    return report_;
}

}  // namespace bms::benchtest
