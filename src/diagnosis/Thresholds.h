#pragma once

// Every threshold the diagnosis judges by, in one place, each with where it comes from. The
// README prints the same table; change both together. They are starting points from
// published practice, not laws: a finding carries the numbers it was judged on.

#include <cstdint>

namespace bms::diagnosis::limits {

// --- Resistance from current steps -------------------------------------------------------
// Readings k-1 and k+1 at most this far apart (reading k may straddle the change). A board
// takes its cell voltages up to 1.6 s after the current; 15 s keeps the 2-10 s polarisation
// and leaves the slow diffusion out (the DC resistance of IEC 61960-3's current step, and the
// 10 s pulse of the HPPC test).
inline constexpr std::int64_t kStepMaxSpanS = 15;
// For the relative figure readings may be further apart: a group's share of the pack's voltage
// step does not depend on when it is read, as long as every cell is read alike. 25 s admits a
// board read every 10 s and more (k-1 and k+1 are two readings apart).
inline constexpr std::int64_t kRelativeStepMaxSpanS = 25;
// |dI| of a step: 1 A gives 10 mV and more on a healthy 20-80 mOhm cell at 1 mV resolution.
inline constexpr std::int32_t kStepMinDeltaMa = 1000;
// Each neighbouring change of current at most this share of |dI|: steady on both sides.
inline constexpr double kStepSteadyShare = 0.10;
// The median cell's |dV|: 10 steps of the board's 1 mV resolution.
inline constexpr std::int32_t kStepMinMedianMv = 10;
// State-of-charge window: outside it R0 rises (x1.5 below 10 %, above 95 %). Read from the
// median cell's voltage with its resistance's drop taken out (OCV table), not from the
// board's own figure, which some boards reset to 0 at a cut-off; the board's figure only where
// there is no OCV table.
inline constexpr std::int32_t kStepMinSoc = 20;
inline constexpr std::int32_t kStepMaxSoc = 90;
// Temperature window (0.1 C) of the relative figure: the cells share the temperature, so it
// cancels to first order. Below kStepColdTenths the cells' spread in temperature (a few
// degrees across a pack) moves their resistance apart: the interval widens by kColdShare.
inline constexpr std::int32_t kStepMinTempTenths = 0;
inline constexpr std::int32_t kStepMaxTempTenths = 450;
inline constexpr std::int32_t kStepColdTenths = 100;
inline constexpr double kColdShare = 0.08;
// The absolute figure is corrected to 25 C within 5-40 C; outside it is shown marked.
inline constexpr std::int32_t kCorrectMinTempTenths = 50;
inline constexpr std::int32_t kCorrectMaxTempTenths = 400;
// The activation energy's own spread (J/mol): published figures run 10-30 kJ/mol.
inline constexpr double kActivationEnergyUncertainty = 10000.0;
// Activation energy of the cell's resistance (J/mol), Arrhenius; NMC/graphite cells show
// 15-30 kJ/mol in published impedance studies.
inline constexpr double kActivationEnergy = 20000.0;
inline constexpr double kGasConstant = 8.314;
inline constexpr double kReferenceKelvin = 298.15;
// A resistance finding needs this many accepted steps from this many sessions.
inline constexpr int kResistanceMinSteps = 20;
inline constexpr int kResistanceMinSessions = 2;
// A guided bench test controls its steps (a load's known currents at a rested, steady pack in
// the temperature window), so its steps count from one session.
inline constexpr int kGuidedMinSteps = 20;
inline constexpr int kGuidedMinSessions = 1;
// Relative resistance r (cell / median cell): watch, high, fault. Field practice for cell
// groups in series (a group 25 % above its neighbours is suspect; twice is failed).
inline constexpr double kRelResistanceWatch = 1.25;
inline constexpr double kRelResistanceHigh = 1.5;
inline constexpr double kRelResistanceFault = 2.0;
// Absolute resistance against the pack's first stored value: the usual end-of-life point of
// power cells is a doubled resistance.
inline constexpr double kAbsResistanceFaultRatio = 2.0;
// A new session starts after a gap in the readings or a rest this long.
inline constexpr std::int64_t kSessionGapS = 600;
inline constexpr std::int64_t kSessionRestS = 1800;
// A quick bench check: readings of one session no longer than this. Its figures are shown,
// and no finding is drawn from them.
inline constexpr std::int64_t kBenchMaxS = 4 * 3600;

// --- Capacity tests ----------------------------------------------------------------------
// Full: the current tapered below C/20 (the usual CC-CV termination) while the highest cell
// held within this of the chemistry's top.
inline constexpr double kFullTaperC = 1.0 / 20.0;
inline constexpr std::int32_t kFullTopMarginMv = 30;
// The chemistry's top and discharge cut-off per cell come with its OCV table (packsim/Ocv.h:
// NMC 4.2 V and 3.0 V, LFP 3.65 V and 2.5 V, from cell datasheets).
// A cell at its cut-off this close counts as empty (the board's 1 mV and the noise).
inline constexpr std::int32_t kCutoffMarginMv = 20;
// Empty, not a dip: the lowest cell's voltage with its resistance's drop (from the current
// steps) added back reads at most this state of charge on the OCV table. A weak cell dips to
// the cut-off on a hard acceleration long before the pack is empty.
inline constexpr double kEmptyMaxSoc = 0.20;
// The board cut the output: the current this close to zero with the Under Voltage lamp.
inline constexpr std::int32_t kCutCurrentMa = 100;
// Gaps up to this are integrated as they are (trapezoid); longer ones need bridging.
inline constexpr std::int64_t kIntegrateMaxGapS = 15;
// The board's remaining-capacity counter bridges a gap when it moved with the current: its
// change within this share of the trapezoid's (plus kBridgeSlackMah for its 1 mAh steps).
inline constexpr double kBridgeAgreeShare = 0.5;
inline constexpr double kBridgeSlackMah = 20.0;
// More than this share of Q unbridged makes the test incomplete.
inline constexpr double kIncompleteShare = 0.01;
// Gain tolerance of a board's current sense (shunt and ADC, typical datasheet figure).
inline constexpr double kCurrentGainShare = 0.02;
// The zero-current offset when no rest measured it, and what is left of it once measured
// (the board's 10 mA step).
inline constexpr double kUnmeasuredOffsetMa = 50.0;
inline constexpr double kMeasuredOffsetMa = 10.0;
// Readings at rest needed to measure the offset.
inline constexpr int kOffsetMinRestReadings = 10;
// board-capacity-stale: the board's full-charge capacity off the measured one by more than
// this share of rated.
inline constexpr double kBoardStaleShare = 0.05;

// A cut-out under load: the limiting group rests afterwards above this state of charge (OCV
// table): the board cut on a voltage drop over resistance, not an empty cell.
inline constexpr double kCutOutMinSoc = 0.10;
// A test's temperature band for the state of health: capacity falls in the cold and reads high
// in the heat (cell datasheets give their capacity at 20-25 C).
inline constexpr std::int32_t kSohMinTempTenths = 150;
inline constexpr std::int32_t kSohMaxTempTenths = 350;

// --- The current sensor's zero ---------------------------------------------------------------
// A rest is where every cell's voltage is flat, whatever the raw current reads: a steady
// reading (within kSteadyMa of the stretch's median) below kOffsetMaxMa for at least
// kSettledRestS, and over its last half the median cell moves less than kFlatShare of what
// the reading would move it if it were a true current (and that is at least kFlatMinMv, so it
// can be told).
inline constexpr double kSteadyMa = 60.0;
inline constexpr double kOffsetMaxMa = 1500.0;
inline constexpr std::int64_t kSettledRestS = 3600;
inline constexpr double kFlatShare = 0.3;
inline constexpr double kFlatMinMv = 3.0;
// The offset also from the net charge between two relaxed rests at the same open-circuit
// voltage (within kSameOcvMv) at least kSameOcvMinS apart: the board's own counter uses the
// same sensor, so it cannot check it.
inline constexpr double kSameOcvMv = 3.0;
inline constexpr std::int64_t kSameOcvMinS = 2 * 3600;
// The OCV slope assumed without a table (V per unit of state of charge): LFP's plateau.
inline constexpr double kFlatFallbackSlope = 0.1;

// --- Relaxed anchors ------------------------------------------------------------------------
// A rest is relaxed once its median cell moves less than kRelaxedMvPerMin over the last
// kRelaxedWindowS; a shorter rest (at least kAnchorMinRestS) has its exponential approach
// extrapolated and is an estimate, its interval widened by half the extrapolated distance.
inline constexpr double kRelaxedMvPerMin = 0.1;
inline constexpr std::int64_t kRelaxedWindowS = 600;
inline constexpr std::int64_t kAnchorMinRestS = 600;
// A relaxed voltage's error (mV, 95 %): the board's 1 mV and the remaining relaxation; and the
// OCV table's own error as state of charge (cells of one type differ by about 1 %).
inline constexpr double kAnchorMv = 2.0;
inline constexpr double kOcvTableSoc = 0.01;
// A cell resting at or beyond its table's end is taken as full (empty) within this.
inline constexpr double kTableEndSoc = 0.03;
// A group capacity from two anchors: their swing at least this (median group), and its
// interval at most kGroupMaxShare of it (LFP's plateau gives none).
inline constexpr double kGroupMinSwing = 0.20;
inline constexpr double kGroupMaxShare = 0.15;

// --- Rest -----------------------------------------------------------------------------------
// At rest: |I| below C/50, for at least this long (NMC's relaxation is mostly over after
// 30 min; LFP needs hours).
inline constexpr double kRestMaxC = 1.0 / 50.0;
// Without a rated capacity: C/50 of a 10 Ah pack.
inline constexpr double kRestFallbackMa = 200.0;
inline constexpr std::int64_t kNmcRestS = 30 * 60;
inline constexpr std::int64_t kLfpRestS = 2 * 3600;
// Rest deviation of a cell from the median cell (NMC): up to 10 mV fine, to 30 watch, above
// an imbalance (common balancing practice: boards balance to 10-20 mV).
inline constexpr std::int32_t kRestFineMv = 10;
inline constexpr std::int32_t kRestImbalanceMv = 30;
// The OCV tables' ends: a rested voltage here is near full or near empty.
inline constexpr double kTopSoc = 0.80;
inline constexpr double kBottomSoc = 0.30;

// --- Weak cells ---------------------------------------------------------------------------
// Low capacity: the same limiting cell in this many of the last tests (or in every one when
// there are fewer), and its relative capacity below watch, high, fault (the usual 80 % end of
// life, as IEEE 1188 sets it for a battery, applied to one cell group against the others).
inline constexpr int kLimitingOfLast = 5;
inline constexpr int kLimitingMinTimes = 3;
inline constexpr double kRelCapacityWatch = 0.95;
inline constexpr double kRelCapacityHigh = 0.90;
inline constexpr double kRelCapacityFault = 0.80;
// Self-discharge: rests spanning this long, a leak of at least this much and this many times
// the other cells' scatter.
inline constexpr std::int64_t kLeakMinSpanS = 3 * 24 * 3600 - 3600;
// Rests joined for a leak only when the charge between them is below this share of the
// capacity: a spread in capacity moves a cell against the others whenever charge flows.
inline constexpr double kLeakJoinShare = 0.005;
inline constexpr double kLeakMinMa = 1.0;
inline constexpr double kLeakScatterTimes = 3.0;
// A leak this large is a fault (a 14 Ah cell empties in four months), a smaller one high.
inline constexpr double kLeakFaultMa = 5.0;
// Wiring: two neighbours off in opposite directions by at least the resistance watch share
// (under load) or kRestFineMv (at rest), their sum within this (the cells' own spread adds a
// few mV). At rest each one's deviation must also stay within kWiringSteadyMv over the rests:
// a lead's error does not change with the state of charge, a spread in capacity does.
inline constexpr double kWiringSumMv = 5.0;
inline constexpr double kWiringSteadyMv = 5.0;

// --- Capacity from partial cycles (NMC) ----------------------------------------------------
inline constexpr std::int64_t kPartialRestS = 2 * 3600;
inline constexpr double kPartialMinSwing = 0.50;

// --- Verdict: measured state of health (%) --------------------------------------------------
// 80 % is the common end of first life (IEEE 1188, automotive warranties); 60 % a usual end
// of second-life use.
inline constexpr double kSohGood = 80.0;
inline constexpr double kSohAged = 70.0;
inline constexpr double kSohDepreciated = 60.0;
// The state of health's temperature band (kSohMinTempTenths-kSohMaxTempTenths above) in degrees:
// a test sets it only inside the band while one inside exists (IEC 61960-3 measures capacity at
// 20 +- 5 C; the band allows a shop's seasons), and a state of health from tests outside it only
// never lowers the verdict below depreciated.
inline constexpr double kSohMinTemperatureC = kSohMinTempTenths / 10.0;
inline constexpr double kSohMaxTemperatureC = kSohMaxTempTenths / 10.0;

// --- Chemistry inferred ---------------------------------------------------------------------
// From relaxed rests only (a charge's peak says what the charger did, not what the cell is):
// after a full charge the median cell rests below kLfpFullBelowMv (LFP, 3.45 V full) or above
// kNmcFullAboveMv (NMC, 4.1-4.2 V). Without one: two rests kChemistryApart of capacity apart
// differing by under kLfpFlatMv within the plateau (LFP) or by over kNmcSlopeMv (NMC).
inline constexpr std::int32_t kLfpFullBelowMv = 3500;
inline constexpr std::int32_t kNmcFullAboveMv = 3900;
inline constexpr double kChemistryApart = 0.30;
inline constexpr std::int32_t kLfpFlatMv = 60;
inline constexpr std::int32_t kNmcSlopeMv = 150;
inline constexpr std::int32_t kPlateauLowMv = 3200;
inline constexpr std::int32_t kPlateauHighMv = 3400;

}  // namespace bms::diagnosis::limits
