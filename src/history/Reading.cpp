/*
 * Turns the board's record, as it stands when a cycle ends, into a Reading. TakeReading asks the
 * cycle, code by code, whether the command behind a value was answered and copies the value or
 * leaves it empty, so whatever the record still holds for an unanswered code is not taken.
 * SetCellFigures then derives the lowest, the highest and the spread from the cells taken, so it
 * has to run after them.
 */
#include "history/Reading.h"

#include <algorithm>

#include "data/BatteryData.h"
#include "data/Text.h"
#include "history/IsoTime.h"
#include "link/CycleEnd.h"
#include "link/Frame.h"

namespace bms::history {
namespace {

std::optional<std::string> BoardText(bool answered, const std::string& latin1) {
    const std::string_view visible = VisibleText(latin1);
    if (!answered || visible.empty()) {
        return std::nullopt;
    }
    return std::string(visible);
}

template <typename T>
std::optional<T> IfAnswered(bool answered, const std::optional<T>& value) {
    return answered ? value : std::nullopt;
}

}  // namespace

// Clears the three figures first, so that a second call after the cells changed leaves nothing old
// behind. Cells of 4100, empty and 4080 give 4080, 4100 and 20; with no cell present all three
// stay empty.
void SetCellFigures(Reading& reading) {
    reading.cellMin.reset();
    reading.cellMax.reset();
    reading.cellDelta.reset();
    for (const auto& cell : reading.cells) {
        if (!cell) {
            continue;
        }
        reading.cellMin = reading.cellMin ? std::min(*reading.cellMin, *cell) : *cell;
        reading.cellMax = reading.cellMax ? std::max(*reading.cellMax, *cell) : *cell;
    }
    if (reading.cellMin) {
        reading.cellDelta = *reading.cellMax - *reading.cellMin;
    }
}

Reading TakeReading(const CBatteryData& record, const CycleOutcome& cycle, std::string_view port) {
    const BatteryValues& values = record.m_values;
    const auto answered = [&cycle](std::uint8_t code) { return cycle.WasAnswered(code); };
    // What the window shows for a basic board: no state of health, grey status lamps and no
    // usage history.
    const bool basic = !record.m_extendedFeatures;

    Reading r;
    r.time = cycle.firstRequestTime;
    r.utcOffset = LocalUtcOffset(cycle.firstRequestTime);
    r.port = std::string(port);

    r.serialNumber = BoardText(answered(cmd::kSerialNumber), record.m_serialNumber);
    r.deviceName = BoardText(answered(cmd::kDeviceName), record.m_deviceName);
    r.batteryCode = BoardText(answered(cmd::kBatteryCode), record.m_batteryCode);
    // Empty, not false, when the device name went unanswered; basic above uses the record's value
    // in either case.
    if (answered(cmd::kDeviceName)) {
        r.extended = record.m_extendedFeatures;
    }

    r.packVoltage = IfAnswered(answered(cmd::kVoltage), values.packVoltage);
    r.current = IfAnswered(answered(cmd::kCurrent), values.current);
    r.capacityLeft = IfAnswered(answered(cmd::kRemainingCapacity), values.capacityLeft);
    r.fullChargeCapacity =
        IfAnswered(answered(cmd::kFullChargeCapacity), values.fullChargeCapacity);
    r.stateOfCharge = IfAnswered(answered(cmd::kStateOfCharge), values.stateOfCharge);
    r.stateOfHealth = IfAnswered(answered(cmd::kStateOfHealth) && !basic, values.stateOfHealth);
    r.temperatureTenths = IfAnswered(answered(cmd::kTemperature), values.temperatureTenths);
    r.cycleCount = IfAnswered(answered(cmd::kCycleCount), values.cycleCount);
    r.maxChargeInterval =
        IfAnswered(answered(cmd::kChargeInterval) && !basic, values.maxChargeInterval);

    // A board that names its cell count reports no cells past it; they read 0 mV and would
    // pull the lowest cell down to 0.
    std::size_t cellsReported = r.cells.size();
    // A count of 7 leaves cells 8 to 10 empty. Without an answer, or with a count outside 1 to 10,
    // all ten are considered, each still subject to its own code's answer.
    if (answered(cmd::kProtectionStatus) && values.cellCount && *values.cellCount >= 1 &&
        *values.cellCount <= Reading::kCellCount) {
        cellsReported = static_cast<std::size_t>(*values.cellCount);
    }
    for (std::size_t k = 0; k < cellsReported; ++k) {
        const std::uint8_t code = k < 7 ? cmd::kCellVoltages1To7 : cmd::kCellVoltages8To10;
        r.cells[k] = IfAnswered(answered(code), values.cells[k]);
    }
    SetCellFigures(r);

    for (std::size_t k = 0; k < r.flags.size(); ++k) {
        // Flags 1 to 4 come with the status flags, which are left empty for a basic board; the
        // other six come with the protection status and are kept for basic boards too.
        const bool statusFlag = k < 4;
        const bool known =
            statusFlag ? answered(cmd::kStatusFlags) && !basic : answered(cmd::kProtectionStatus);
        r.flags[k] = IfAnswered(known, values.flags[k]);
    }

    if (answered(cmd::kBoardDate) && record.m_boardDate != CBatteryData::kInitialBoardDate) {
        r.boardDate = record.m_boardDate;
    }
    r.complete = cycle.Complete();
    r.unanswered = cycle.unanswered;
    return r;
}

}  // namespace bms::history
