#include "diagnosis/PackSeries.h"

#include <algorithm>

namespace bms::diagnosis {

static_assert(sizeof(Sample) == 36, "a sample's size sets the memory of a long history");

namespace {

std::int32_t Or(const std::optional<std::int32_t>& value) {
    return value ? *value : Sample::kNone;
}

std::uint16_t LampsOf(const history::Reading& r) {
    std::uint16_t lamps = 0;
    for (std::size_t k = 0; k < r.flags.size(); ++k) {
        if (r.flags[k].value_or(false)) {
            lamps = static_cast<std::uint16_t>(lamps | (1u << k));
        }
    }
    return lamps;
}

}  // namespace

template <typename Row>
void PackSeries::AddRow(const Row& reading, std::uint16_t lamps, bool extended) {
    if (!SampleTime::Fits(reading.time)) {
        return;
    }
    Sample& s = samples_.emplace_back();
    s.time = reading.time;
    s.current = Or(reading.current);
    s.capacityLeft = Or(reading.capacityLeft);
    s.fullCharge = Or(reading.fullChargeCapacity);
    bool all = true;
    for (std::size_t i = 0; i < kCells; ++i) {
        const auto& mv = reading.cells[i];
        if (mv && *mv > 0 && *mv <= INT16_MAX) {
            s.cells[i] = static_cast<std::int16_t>(*mv);
            highestCell_ = std::max(highestCell_, *mv);
        } else {
            all = false;
        }
    }
    s.allCells = all;
    if (reading.temperatureTenths && *reading.temperatureTenths > INT16_MIN &&
        *reading.temperatureTenths <= INT16_MAX) {
        s.temperatureTenths = static_cast<std::int16_t>(*reading.temperatureTenths);
    }
    if (reading.stateOfCharge && *reading.stateOfCharge >= 0 && *reading.stateOfCharge <= 127) {
        s.stateOfCharge = static_cast<std::int8_t>(*reading.stateOfCharge);
    }
    s.lamps = lamps;
    s.extended = extended;
    if (reading.fullChargeCapacity) {
        highestFullCharge_ = std::max(highestFullCharge_, *reading.fullChargeCapacity);
    }
    lastUtcOffset_ = reading.utcOffset;
}

void PackSeries::Add(const history::Reading& reading) {
    AddRow(reading, LampsOf(reading), reading.extended.value_or(false));
}

void PackSeries::Add(const history::ReadingFigures& figures) {
    AddRow(figures, figures.lampsLit, figures.extended);
}

}  // namespace bms::diagnosis
