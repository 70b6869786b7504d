/*
 * Packs readings from two source types into compact samples through one template. The small
 * overloads for lamps and extended status cover the places where the two types differ, and absent
 * or unrepresentable numbers become the sentinels of Sample. The same pass keeps the running
 * maxima and the latest UTC offset, so these follow the order in which readings are added.
 */
#include "diagnosis/PackSeries.h"

#include <algorithm>
#include <limits>

namespace bms::diagnosis {

namespace {

std::uint16_t Lamps(const history::Reading& r) {
    std::uint16_t lamps = 0;
    for (std::size_t k = 0; k < r.flags.size(); ++k) {
        // An unreported flag counts as not lit. Flag 7 sits at index 6 and sets 1 << 6 = 64, which
        // is Sample::kOverVoltage.
        if (r.flags[k].value_or(false)) {
            lamps = static_cast<std::uint16_t>(lamps | (1u << k));
        }
    }
    return lamps;
}
std::uint16_t Lamps(const history::ReadingFigures& f) {
    return f.lampsLit;
}
// A board without the extended status leaves flags 1-4 unreported.
bool Extended(const history::Reading& r) {
    return r.flags[0].has_value();
}
bool Extended(const history::ReadingFigures& f) {
    return f.extended;
}

std::int32_t Or(const std::optional<std::int32_t>& value) {
    return value ? *value : Sample::kNone;
}

}  // namespace

template <typename Row>
void PackSeries::AddRow(const Row& reading) {
    Sample s;
    s.time = reading.time;
    s.current = Or(reading.current);
    s.capacityLeft = Or(reading.capacityLeft);
    s.fullCharge = Or(reading.fullChargeCapacity);
    bool all = true;
    for (int i = 0; i < kCells; ++i) {
        const auto& mv = reading.cells[static_cast<std::size_t>(i)];
        // Zero is kNoCell, and a value above 32767 would not survive the cast to 16 bits, so both
        // count as unread and leave the highest cell alone.
        if (mv && *mv > 0 && *mv <= std::numeric_limits<std::int16_t>::max()) {
            s.cells[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(*mv);
            highestCell_ = std::max(highestCell_, *mv);
        } else {
            all = false;
        }
    }
    s.allCells = all;
    // INT16_MIN itself is refused because it marks a missing temperature.
    if (reading.temperatureTenths && *reading.temperatureTenths > INT16_MIN &&
        *reading.temperatureTenths <= INT16_MAX) {
        s.temperatureTenths = static_cast<std::int16_t>(*reading.temperatureTenths);
    }
    if (reading.stateOfCharge && *reading.stateOfCharge >= 0 && *reading.stateOfCharge <= 127) {
        s.stateOfCharge = static_cast<std::int8_t>(*reading.stateOfCharge);
    }
    s.lamps = Lamps(reading);
    s.extended = Extended(reading);
    if (reading.fullChargeCapacity) {
        highestFullCharge_ = std::max(highestFullCharge_, *reading.fullChargeCapacity);
    }
    lastUtcOffset_ = reading.utcOffset;
    samples_.push_back(s);
}

void PackSeries::Add(const history::Reading& reading) {
    AddRow(reading);
}

void PackSeries::Add(const history::ReadingFigures& figures) {
    AddRow(figures);
}

}  // namespace bms::diagnosis
