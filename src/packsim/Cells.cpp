/*
 * Models each cell as a voltage set by its state of charge, in series with a resistance and two RC
 * pairs. The constructor draws slightly unequal cells from the caller's generator and then applies
 * the faults. Step moves the charge and the pairs' voltages, and the voltage methods read that
 * state without changing it.
 */
#include "packsim/Cells.h"

#include <algorithm>
#include <cmath>

namespace bms::packsim {

namespace {

constexpr double kActivationEnergy = 20000.0;  // J/mol
constexpr double kGasConstant = 8.314;         // J/(mol K)
constexpr double kReferenceKelvin = 298.15;

// Past the table's ends the voltage runs away steeply (3.0 V at -2 % for NMC), so a cut-off
// lands within a few tenths of a percent of empty or full.
constexpr double kOutsideSlope = 10.0;  // V per unit of state of charge

}  // namespace

// The temperature factor multiplies the resistances and grows in the cold: at 0 C it is about 2.1.
Cells::Cells(const PackDescription& d, std::mt19937_64& rng)
    : chemistry_(d.chemistry),
      temperatureFactor_(std::exp(kActivationEnergy / kGasConstant *
                                  (1.0 / (d.temperatureC + 273.15) - 1.0 / kReferenceKelvin))) {
    std::uniform_real_distribution<double> fastTau(10.0, 30.0);
    std::uniform_real_distribution<double> slowTau(300.0, 1000.0);
    std::normal_distribution<double> capacitySpread(1.0, 0.01);
    std::normal_distribution<double> resistanceSpread(1.0, 0.03);
    std::uniform_real_distribution<double> leak(0.02e-3, 0.10e-3);
    // Drawn once and shared by all cells. The order of the draws matters: changing it gives other
    // cells for the same seed.
    const double tau1 = fastTau(rng);
    const double tau2 = slowTau(rng);
    const double r0 = d.resistanceMohm / 1000.0;
    for (std::size_t i = 0; i < params_.size(); ++i) {
        CellParameters& p = params_[i];
        const double rFactor = std::clamp(resistanceSpread(rng), 0.85, 1.15);
        // 1 mAh is 3.6 ampere-seconds, so 2000 mAh gives 7200 before the spread.
        p.capacityAs = d.cellCapacityMah * 3.6 * std::clamp(capacitySpread(rng), 0.95, 1.05);
        p.r0 = r0 * rFactor;
        p.r1 = 0.5 * r0 * rFactor;
        p.r2 = 0.4 * r0 * rFactor;
        p.tau1 = tau1;
        p.tau2 = tau2;
        p.leakA = leak(rng);
        state_[i].soc = d.startSoc;
    }
    for (const CellFault& f : d.faults) {
        // Fault cells count from 1 and must lie within 1 to kCells, as nothing here checks them.
        CellParameters& p = params_[Index(f.cell - 1)];
        p.r0 *= f.impedanceFactor;
        p.r1 *= f.impedanceFactor;
        p.r2 *= f.impedanceFactor;
        p.capacityAs *= f.capacityFactor;
        p.leakA += f.leakMa / 1000.0;
        CellState& s = state_[Index(f.cell - 1)];
        s.soc = std::clamp(s.soc + f.socOffset, 0.0, 1.0);
    }
}

void Cells::Step(double amps, double dt) {
    for (std::size_t i = 0; i < params_.size(); ++i) {
        const CellParameters& p = params_[i];
        CellState& s = state_[i];
        // The exact solution for a constant current, so one long step leaves the pairs where many
        // short ones would.
        const double e1 = std::exp(-dt / p.tau1);
        const double e2 = std::exp(-dt / p.tau2);
        s.v1 = s.v1 * e1 + amps * p.r1 * temperatureFactor_ * (1.0 - e1);
        s.v2 = s.v2 * e2 + amps * p.r2 * temperatureFactor_ * (1.0 - e2);
        // Not clamped, so that Ocv can carry the voltage past a cut-off. The leak drains the cell
        // at rest too.
        s.soc += (amps - p.leakA) * dt / p.capacityAs;
    }
}

double Cells::Ocv(double soc) const {
    if (soc < 0.0) {
        return OcvFromSoc(chemistry_, 0.0) + soc * kOutsideSlope;
    }
    if (soc > 1.0) {
        return OcvFromSoc(chemistry_, 1.0) + (soc - 1.0) * kOutsideSlope;
    }
    return OcvFromSoc(chemistry_, soc);
}

double Cells::R0(int index) const {
    const double soc = state_[Index(index)].soc;
    // Rises linearly to 1.5 times at empty and at full.
    double factor = 1.0;
    if (soc < 0.10) {
        // At 0.05 the factor is 1.25; min holds it at 1.5 once the charge falls below 0.
        factor = 1.0 + 0.5 * std::min(1.0, (0.10 - soc) / 0.10);
    } else if (soc > 0.95) {
        factor = 1.0 + 0.5 * std::min(1.0, (soc - 0.95) / 0.05);
    }
    return params_[Index(index)].r0 * factor * temperatureFactor_;
}

double Cells::VoltsWithoutR0(int index) const {
    const CellState& s = state_[Index(index)];
    return Ocv(s.soc) + s.v1 + s.v2;
}

// A charging current raises the voltage and a discharging one lowers it: 2 A through 20 mOhm
// shifts it by 40 mV.
double Cells::Volts(int index, double amps) const {
    return VoltsWithoutR0(index) + amps * R0(index);
}

}  // namespace bms::packsim
