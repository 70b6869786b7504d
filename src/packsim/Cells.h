#pragma once

// The ten cells' electrical state and how a current changes it. Internal to the pack model.

#include <array>
#include <random>

#include "packsim/PackModel.h"

namespace bms::packsim {

struct CellParameters {
    double capacityAs = 0;    // ampere-seconds
    double r0 = 0;            // ohm at 25 C, mid state of charge
    double r1 = 0, tau1 = 0;  // fast pair: ohm, s
    double r2 = 0, tau2 = 0;  // slow pair
    double leakA = 0;
};

struct CellState {
    double soc = 0;         // may pass 0 or 1 a little at a cut-off
    double v1 = 0, v2 = 0;  // the RC pairs' voltages, positive while charging
};

class Cells {
public:
    // The spread between cells comes from rng; faults multiply on top of it.
    Cells(const PackDescription& description, std::mt19937_64& rng);

    // Constant current (A, positive charging) for dt seconds.
    void Step(double amps, double dt);

    // Under current amps, with the RC pairs as they stand.
    double Volts(int index, double amps) const;
    // Without R0's part: what the cell shows the instant the current stops.
    double VoltsWithoutR0(int index) const;
    double R0(int index) const;  // at the present state of charge and temperature

    const CellParameters& Parameters(int index) const { return params_[Index(index)]; }
    const CellState& State(int index) const { return state_[Index(index)]; }

private:
    static std::size_t Index(int index) { return static_cast<std::size_t>(index); }
    double Ocv(double soc) const;

    Chemistry chemistry_;
    double temperatureFactor_;  // Arrhenius, 1 at 25 C
    std::array<CellParameters, kCells> params_{};
    std::array<CellState, kCells> state_{};
};

}  // namespace bms::packsim
