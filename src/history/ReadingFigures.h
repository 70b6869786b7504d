#pragma once

// The numbers of a reading that a pass over a pack's whole history works from (its time,
// current, capacities, cells, temperature, state of charge and lamps), read from the store
// without the texts and the rest of the reading: a million of them are read in a fraction of
// the time whole readings take.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "history/Reading.h"

namespace bms::history {

struct ReadingFigures {
    // Latin-1, as the reading holds it. One string handed with every reading and assigned only
    // where the serial number changes from the reading before.
    std::optional<std::string> serialNumber;

    std::int64_t id = 0;
    std::int64_t time = 0;
    std::int32_t utcOffset = 0;
    bool extended = false;  // the board reported the extended status
    std::optional<std::int32_t> current;
    std::optional<std::int32_t> capacityLeft;
    std::optional<std::int32_t> fullChargeCapacity;
    std::optional<std::int32_t> stateOfCharge;
    std::optional<std::int32_t> temperatureTenths;
    std::array<std::optional<std::int32_t>, Reading::kCellCount> cells;
    // Every lamp that was red: bit k for flag k + 1 (a reading's flags[k]), for counting the
    // protection lamps seen over a range.
    std::uint16_t lampsLit = 0;
};

}  // namespace bms::history
