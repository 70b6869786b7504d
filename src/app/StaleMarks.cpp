/*
 * Keeps, by command code, the time of the last answer and a set of stale marks. An answer stores
 * its time and lifts the mark; the end of a cycle marks the unanswered codes that have a time, so
 * a marked code always has one. Controls and cells hold no state here: each query works theirs out
 * from the codes that fill them.
 */
#include "app/StaleMarks.h"

#include <algorithm>

#include "app/ControlIds.h"
#include "data/BatteryDisplay.h"
#include "link/CycleEnd.h"
#include "link/Frame.h"

namespace bms::app {

void StaleMarks::Answered(std::uint8_t code, std::int64_t time) {
    lastRead_[code] = time;
    stale_.erase(code);
}

void StaleMarks::CycleEnded(const CycleOutcome& outcome) {
    for (const std::uint8_t code : outcome.unanswered) {
        // The old time is kept when the mark is set, so LastRead can still tell how old the shown
        // value is.
        if (lastRead_.count(code) != 0) {
            stale_.insert(code);
        }
    }
}

void StaleMarks::Clear() {
    lastRead_.clear();
    stale_.clear();
}

std::optional<std::int64_t> StaleMarks::LastRead(std::uint8_t code) const {
    const auto it = lastRead_.find(code);
    if (it == lastRead_.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool StaleMarks::ControlStale(int control) const {
    const auto& codes = CodesOf(control);
    // A control missing from the table has no codes, so it is never stale.
    return std::any_of(codes.begin(), codes.end(),
                       [this](std::uint8_t code) { return IsStale(code); });
}

// With answers at 100 and 160 the result is 100. A code without an answer is passed over, so one
// answered code of two is enough for a time.
std::optional<std::int64_t> StaleMarks::ControlLastRead(int control) const {
    std::optional<std::int64_t> earliest;
    for (const std::uint8_t code : CodesOf(control)) {
        if (const auto time = LastRead(code); time && (!earliest || *time < *earliest)) {
            earliest = time;
        }
    }
    return earliest;
}

const std::vector<StaleMarks::ValueSource>& StaleMarks::ValueSources() {
    // As decoding fills them; the interval length comes from both history records.
    static const std::vector<ValueSource> sources = {
        {ctl::kPackVoltage, {cmd::kVoltage}},
        {ctl::kCurrent, {cmd::kCurrent}},
        {ctl::kCycleCount, {cmd::kCycleCount}},
        {ctl::kFullChargeCapacity, {cmd::kFullChargeCapacity}},
        {ctl::kCapacityLeft, {cmd::kRemainingCapacity}},
        {ctl::kStateOfCharge, {cmd::kStateOfCharge}},
        {ctl::kStateOfHealth, {cmd::kStateOfHealth}},
        {ctl::kMaxChargeInterval, {cmd::kChargeInterval, cmd::kUseDate}},
        {ctl::kTemperature, {cmd::kTemperature}},
        {ctl::kSerialNumberText, {cmd::kSerialNumber}},
        {ctl::kDeviceName, {cmd::kDeviceName}},
    };
    return sources;
}

const std::vector<std::uint8_t>& StaleMarks::CodesOf(int control) {
    // Static because a reference to it is returned.
    static const std::vector<std::uint8_t> none;
    for (const ValueSource& source : ValueSources()) {
        if (source.control == control) {
            return source.codes;
        }
    }
    return none;
}

std::uint8_t StaleMarks::CellCode(int cell) {
    // Cell 7 is the last one in the first answer, cell 8 the first in the second.
    return cell <= 7 ? cmd::kCellVoltages1To7 : cmd::kCellVoltages8To10;
}

}  // namespace bms::app
