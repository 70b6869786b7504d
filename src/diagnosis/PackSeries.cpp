#include "diagnosis/PackSeries.h"

#include <algorithm>
#include <limits>

namespace bms::diagnosis {

namespace {

constexpr int kOverVoltageFlag = 6;   // flag 7 of the log's lines
constexpr int kUnderVoltageFlag = 7;  // flag 8

bool OverVoltage(const history::Reading& r) {
    return r.flags[kOverVoltageFlag].value_or(false);
}
bool OverVoltage(const history::ReadingFigures& f) {
    return f.overVoltage.value_or(false);
}
bool UnderVoltage(const history::Reading& r) {
    return r.flags[kUnderVoltageFlag].value_or(false);
}
bool UnderVoltage(const history::ReadingFigures& f) {
    return f.underVoltage.value_or(false);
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
        if (mv && *mv > 0 && *mv <= std::numeric_limits<std::int16_t>::max()) {
            s.cells[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(*mv);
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
    if (OverVoltage(reading)) {
        s.lamps |= Sample::kOverVoltage;
    }
    if (UnderVoltage(reading)) {
        s.lamps |= Sample::kUnderVoltage;
    }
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
