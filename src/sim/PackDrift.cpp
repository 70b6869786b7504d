/*
 * Hands out copies of a pack's values and, with drift on, moves them one random step when cells 1
 * to 7 are asked for. Requests with other codes see the state that step left, so the values read
 * in one polling round belong together. Step relies on Read holding the mutex.
 */
#include "sim/PackDrift.h"

#include <algorithm>

#include "link/Frame.h"

namespace bms::sim {

DriftingPack::DriftingPack(PackProfile pack, unsigned seed)
    : pack_(std::move(pack)), base_(pack_), rng_(seed) {}

PackProfile DriftingPack::Read(std::uint8_t code) {
    std::lock_guard lock(mutex_);
    if (drift_ && code == cmd::kCellVoltages1To7) {
        Step();
    }
    return pack_;
}

void DriftingPack::Step() {
    // Between the two limits the last direction holds, so the pack sweeps the range instead of
    // flickering around one threshold.
    const auto [lo, hi] = std::minmax_element(pack_.cellMv.begin(), pack_.cellMv.end());
    if (*lo <= 2550) {
        charging_ = true;
    } else if (*hi >= 4200) {
        charging_ = false;
    }
    std::uniform_int_distribution<int> step(1, 4);
    unsigned sum = 0;
    for (auto& mv : pack_.cellMv) {
        const int next = mv + (charging_ ? step(rng_) : -step(rng_));
        mv = static_cast<std::uint16_t>(std::clamp(next, 2500, 4300));
        sum += mv;
    }
    pack_.packVoltageMv = static_cast<std::uint16_t>(std::min(sum, 0xFFFFu));
    std::uniform_int_distribution<int> current(charging_ ? 800 : -1500, charging_ ? 1200 : -1000);
    pack_.currentMa = static_cast<std::int16_t>(current(rng_));
    std::uniform_int_distribution<int> warm(-2, 2);
    const int base = base_.temperatureDeciKelvin;
    // The walk stays within 3.0 K of the starting value, since base_ does not change.
    pack_.temperatureDeciKelvin = static_cast<std::uint16_t>(
        std::clamp(pack_.temperatureDeciKelvin + warm(rng_), base - 30, base + 30));
    const int used = step(rng_);
    const int remaining = pack_.remainingCapacityMah + (charging_ ? used : -used);
    pack_.remainingCapacityMah = static_cast<std::uint16_t>(
        std::clamp(remaining, 0, static_cast<int>(pack_.fullChargeCapacityMah)));
    if (pack_.fullChargeCapacityMah > 0) {
        // Whole percent, rounded down: 7199 of 10000 mAh gives 71.
        pack_.stateOfCharge = static_cast<std::uint8_t>(pack_.remainingCapacityMah * 100u /
                                                        pack_.fullChargeCapacityMah);
    }
}

}  // namespace bms::sim
