#pragma once

// A day of a pack with cell 4 at 1.8 times the resistance, as the pack model gives it: a
// charge, rides between rests and a discharge to the cut-off. The diagnosis benchmarks repeat
// it into long histories.

#include <cstdint>
#include <vector>

#include "history/Reading.h"
#include "packsim/PackModel.h"

namespace bms::bench {

inline packsim::LoadStep TimedStep(packsim::LoadStep::Kind kind, double amps, double seconds) {
    packsim::LoadStep s;
    s.kind = kind;
    s.amps = amps;
    s.seconds = seconds;
    return s;
}

inline std::vector<history::Reading> WeakCellDay(std::int64_t start) {
    using Kind = packsim::LoadStep::Kind;
    packsim::PackDescription d;
    d.startSoc = 0.4;
    d.voltageNoiseMv = 0.5;
    d.currentNoiseMa = 10;
    packsim::LoadStep charge = TimedStep(Kind::Charge, 7, 6 * 3600);
    charge.cvVolts = 4.2;
    charge.untilAmps = 0.5;
    packsim::LoadStep discharge = TimedStep(Kind::Discharge, 7, 6 * 3600);
    discharge.untilVolts = 3.0;
    d.steps = {charge,
               TimedStep(Kind::Rest, 0, 3600),
               TimedStep(Kind::Ride, 20, 1800),
               TimedStep(Kind::Rest, 0, 2 * 3600),
               TimedStep(Kind::Ride, 20, 1800),
               discharge,
               TimedStep(Kind::Rest, 0, 3600)};
    packsim::CellFault weak;
    weak.cell = 4;
    weak.impedanceFactor = 1.8;
    d.faults = {weak};
    return packsim::RunReadings(d, start, 86400);
}

}  // namespace bms::bench
