/*
 * Builds one reading as a pure function of its arguments, with the row number n driving the drift
 * through remainders, so a given n yields the same values in each run while serial, port and time
 * pass through unchanged.
 */
#pragma once

// What a healthy extended pack's cycle gives, drifting a little from one reading to the next:
// the readings the history benchmarks record.

#include <cstdint>
#include <string>

#include "history/Reading.h"

namespace bms::bench {

inline history::Reading PackReading(std::int64_t n, std::int64_t time, const std::string& serial,
                                    const std::string& port) {
    history::Reading r;
    r.time = time;
    r.utcOffset = 8 * 3600;
    r.port = port;
    r.serialNumber = serial;
    r.deviceName = "Tavrin1.5V-BMS";
    r.batteryCode = "AIJCAEKB0742";
    r.extended = true;
    r.current = -1250 + static_cast<std::int32_t>(n % 50);
    r.capacityLeft = 7200 - static_cast<std::int32_t>(n % 7200);
    r.fullChargeCapacity = 10000;
    // For n from 0 up this falls from 72 to 1 and then starts again at 72, never reaching 0.
    r.stateOfCharge = 72 - static_cast<std::int32_t>(n % 72);
    r.stateOfHealth = 96;
    r.temperatureTenths = 253 + static_cast<std::int32_t>(n % 20);
    r.cycleCount = 132;
    r.maxChargeInterval = 184;
    std::int32_t sum = 0;
    for (std::size_t k = 0; k < r.cells.size(); ++k) {
        // Stays within 3600 to 3749: n = 5 and k = 9 give 35 + 117 = 152, which wraps to 2, so
        // 3602.
        r.cells[k] =
            3600 + static_cast<std::int32_t>((n * 7 + static_cast<std::int64_t>(k) * 13) % 150);
        sum += *r.cells[k];
    }
    r.packVoltage = sum;
    // Comes after the loop, once the cells are filled.
    history::SetCellFigures(r);
    r.flags = {false, false, false, false, false, false, false, false, false, false};
    r.boardDate = "2019-03-15 10:20";
    r.complete = true;
    return r;
}

}  // namespace bms::bench
