#pragma once

// Drives the cells through the description's load steps, and plays the board's protection:
// it cuts a discharge at the cut-off voltage (Under Voltage lamp) and ends a charge at its top
// (Over Voltage lamp). Internal to the pack model.

#include <cstddef>
#include <random>
#include <vector>

#include "packsim/Cells.h"

namespace bms::packsim {

class LoadRunner {
public:
    LoadRunner(const PackDescription& description, unsigned seed);

    struct Decision {
        double amps = 0;        // positive charging
        double maxSeconds = 1;  // until the current may change
    };
    // The current from now on, ending the steps whose condition holds at the cells' state.
    Decision Decide(const Cells& cells);
    void Elapse(double seconds);

    bool Done() const { return index_ >= steps_.size(); }
    bool OverVoltageLamp() const { return overVoltage_; }
    bool UnderVoltageLamp() const { return underVoltage_; }
    // How many charges ended full, and how many discharges the board cut, so far.
    int FullCharges() const { return fullCharges_; }
    int Cuts() const { return cuts_; }

private:
    void EndStep();
    bool DecideStep(const Cells& cells, Decision& out);  // false: the step ended
    void NextRideSegment(double peak);

    std::vector<LoadStep> steps_;
    Chemistry chemistry_;
    std::size_t index_ = 0;
    double elapsed_ = 0;  // in the present step
    std::mt19937_64 rng_;
    double segmentAmps_ = 0;
    double segmentLeft_ = 0;
    bool overVoltage_ = false;
    bool underVoltage_ = false;
    int fullCharges_ = 0;
    int cuts_ = 0;
};

}  // namespace bms::packsim
