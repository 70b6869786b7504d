#pragma once

// A pack that, once drift is on, changes a little at each reading of cells 1 to 7: the cells
// discharge to 2.55 V then charge to 4.2 V, the current follows, the temperature wanders
// around its starting value and the remaining capacity and charge go with the cells. For
// demo mode.

#include <atomic>
#include <mutex>
#include <random>

#include "sim/PackSource.h"

namespace bms::sim {

class DriftingPack final : public PackSource {
public:
    DriftingPack(PackProfile pack, unsigned seed);

    // May be called from any thread.
    void SetDrift(bool on) { drift_ = on; }

    PackProfile Read(std::uint8_t code) override;

private:
    void Step();

    std::atomic<bool> drift_{false};
    std::mutex mutex_;  // guards the rest
    PackProfile pack_;
    const PackProfile base_;
    std::mt19937 rng_;
    bool charging_ = false;
};

}  // namespace bms::sim
