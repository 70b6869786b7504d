#pragma once

// The limits a bench test runs within, set before it starts, and the conditions that stop it
// whatever step it is in.

#include <optional>
#include <string>

#include "history/Reading.h"
#include "history/Result.h"
#include "packsim/Ocv.h"

namespace bms::benchtest {

// Safety margins and timings (the README's bench-test table prints the same).
inline constexpr double kMaxC = 1.0;                   // current at most rated x 1 C unless raised
inline constexpr double kHotC = 45.0;                  // stop above
inline constexpr double kColdC = 0.0;                  // stop below
inline constexpr double kBoardSilentS = 5.0;           // a board silent this long stops the test
inline constexpr int kCutoffSafetyMarginMv = 50;       // a cell this close to its cut-off stops it
inline constexpr int kCapacityEndMarginMv = 100;       // a capacity discharge ends this far above
inline constexpr double kCapacityC = 0.5;              // its current, of the rated capacity
inline constexpr double kProtectionTimerMarginS = 60;  // the load's own timer: step + this

struct BenchSetup {
    packsim::Chemistry chemistry = packsim::Chemistry::Nmc;
    double ratedMah = 0;           // the pack's rated capacity; 0 unknown
    double maxAmps = 0;            // what the technician allows
    bool raisedAboveOneC = false;  // the technician raised the 1 C ceiling
    double loadPowerW = 0;         // the load's rating; 0 unknown
    bool capacity = false;         // run the capacity step
    bool confirmedFull = false;    // the technician charged the pack full
    bool rested = false;           // the technician says it has rested: no settle step
};

// The highest current the test may draw at the pack's voltage, or why it may not start.
history::Result<double> AllowedCurrent(const BenchSetup& setup, double packVolts);

// Why a reading must stop the test now; none when it may go on.
std::optional<std::string> SafetyStop(const history::Reading& reading,
                                      packsim::Chemistry chemistry);

}  // namespace bms::benchtest
