/*
 * Turns a list of load steps into a current, one decision at a time. Decide asks DecideStep about
 * the present step and moves past steps that are over, by time or by the cells' voltages, until
 * one yields a current or the list is done. The caller applies that current for at most
 * maxSeconds, reports the time through Elapse and asks again. Charging current is positive,
 * discharging negative.
 */
#include "packsim/LoadRunner.h"

#include <algorithm>
#include <limits>

namespace bms::packsim {

namespace {

// Stands in for "no limit" so that maxSeconds stays finite for untimed steps and after the last
// one.
constexpr double kIdleSeconds = 1e9;

double LowestVolts(const Cells& cells, double amps) {
    double lowest = cells.Volts(0, amps);
    for (int i = 1; i < kCells; ++i) {
        lowest = std::min(lowest, cells.Volts(i, amps));
    }
    return lowest;
}

double HighestVolts(const Cells& cells, double amps) {
    double highest = cells.Volts(0, amps);
    for (int i = 1; i < kCells; ++i) {
        highest = std::max(highest, cells.Volts(i, amps));
    }
    return highest;
}

}  // namespace

LoadRunner::LoadRunner(const PackDescription& d, unsigned seed)
    : steps_(d.steps), chemistry_(d.chemistry), rng_(seed) {}

void LoadRunner::EndStep() {
    // Clearing segmentLeft_ makes a following ride draw a fresh level at once instead of
    // inheriting the last ride's.
    ++index_;
    elapsed_ = 0;
    segmentLeft_ = 0;
}

void LoadRunner::NextRideSegment(double peak) {
    // Riding: mostly moderate draw, now and then hard acceleration, stops and a little
    // regenerative braking; each level held for a few seconds to half a minute.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double kind = unit(rng_);
    const double level = unit(rng_);
    if (kind < 0.15) {
        segmentAmps_ = 0;
    } else if (kind < 0.25) {
        segmentAmps_ = peak * (0.05 + 0.15 * level);
    } else {
        // Squaring the level favours moderate draw: with a peak of 15 A, a level of 0.5 gives 15 *
        // (0.1 + 0.9 * 0.25) = 4.875 A, not 8.25 A.
        segmentAmps_ = -peak * (0.1 + 0.9 * level * level);
    }
    segmentLeft_ = 3.0 + 27.0 * unit(rng_);
}

bool LoadRunner::DecideStep(const Cells& cells, Decision& out) {
    const LoadStep& step = steps_[index_];
    const double timeLeft =
        step.seconds ? *step.seconds - elapsed_ : std::numeric_limits<double>::infinity();
    // Elapsed time is a sum of doubles, so a tiny remainder counts as none.
    if (timeLeft <= 1e-9) {
        return false;
    }
    out.maxSeconds = std::min(timeLeft, kIdleSeconds);
    switch (step.kind) {
        case LoadStep::Kind::Rest:
            out.amps = 0;
            return true;
        case LoadStep::Kind::Discharge: {
            const double cut = step.untilVolts.value_or(CutOffVoltage(chemistry_));
            // Tested at the load current, so the weakest cell's voltage drop can end the step
            // before any current is returned.
            if (LowestVolts(cells, -step.amps) <= cut) {
                underVoltage_ = true;
                ++cuts_;
                return false;
            }
            out.amps = -step.amps;
            return true;
        }
        case LoadStep::Kind::Charge: {
            double amps = step.amps;
            if (step.cvVolts) {
                for (int i = 0; i < kCells; ++i) {
                    // The current that brings this cell just to the held voltage; the smallest
                    // over the cells wins. At 4.15 V held, 4.10 V without R0 and 0.02 ohm it is
                    // 2.5 A. A cell already above the held voltage gives a negative figure, which
                    // ends the step below.
                    amps = std::min(amps, (*step.cvVolts - cells.VoltsWithoutR0(i)) / cells.R0(i));
                }
                if (amps <= step.untilAmps.value_or(0.0)) {
                    overVoltage_ = true;
                    ++fullCharges_;
                    return false;
                }
            } else {
                const double top = step.untilVolts.value_or(ChargeTopVoltage(chemistry_));
                if (HighestVolts(cells, amps) >= top) {
                    overVoltage_ = true;
                    ++fullCharges_;
                    return false;
                }
            }
            out.amps = amps;
            return true;
        }
        case LoadStep::Kind::Ride: {
            if (segmentLeft_ <= 1e-9) {
                NextRideSegment(step.amps);
            }
            double amps = segmentAmps_;
            // Reaching the cut-off ends the whole ride, not just the segment.
            if (amps < 0 && LowestVolts(cells, amps) <= CutOffVoltage(chemistry_)) {
                underVoltage_ = true;
                ++cuts_;
                return false;
            }
            // With a cell at the top, braking current is dropped but the ride goes on, and no lamp
            // is lit.
            if (amps > 0 && HighestVolts(cells, amps) >= ChargeTopVoltage(chemistry_)) {
                amps = 0;
            }
            out.amps = amps;
            out.maxSeconds = std::min(out.maxSeconds, segmentLeft_);
            return true;
        }
    }
    return false;
}

LoadRunner::Decision LoadRunner::Decide(const Cells& cells) {
    Decision d;
    // Several steps may end here without time passing. Each pass raises index_, so the loop ends.
    while (!Done()) {
        if (DecideStep(cells, d)) {
            break;
        }
        EndStep();
    }
    if (Done()) {
        d.amps = 0;
        d.maxSeconds = kIdleSeconds;
    }
    // A lamp stays lit until the current flows the other way.
    if (d.amps > 0) {
        underVoltage_ = false;
    } else if (d.amps < 0) {
        overVoltage_ = false;
    }
    return d;
}

// Seconds should not exceed the last decision's maxSeconds, or the step or ride segment overruns
// its length.
void LoadRunner::Elapse(double seconds) {
    if (Done()) {
        return;
    }
    elapsed_ += seconds;
    segmentLeft_ -= seconds;
}

}  // namespace bms::packsim
