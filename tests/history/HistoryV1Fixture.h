#pragma once

// The readings of tests/data-files/history-v1.sqlite3, the committed file of schema
// version 1 that later versions must go on reading (and migrate). make_history_v1 writes it
// from this list; the store test reads it back against the same list.

#include <vector>

#include "HistoryTestSupport.h"
#include "history/Reading.h"

namespace bms::test {

inline std::vector<history::Reading> HistoryV1Readings() {
    constexpr std::int64_t kStart = 1797404645;  // 2026-12-16 07:04:05 UTC
    std::vector<history::Reading> readings;
    // The extended pack on ttyUSB0, three cycles 5 s apart, the last one incomplete.
    for (int i = 0; i < 3; ++i) {
        history::Reading r = FullReading(kStart + 5 * i, "TV15A1903150042");
        r.cells[9] = 2700 - 10 * i;
        history::SetCellFigures(r);
        r.current = -1250 - i;
        readings.push_back(r);
    }
    history::Reading& last = readings.back();
    last.complete = false;
    last.unanswered = {0x48, 0x49};
    last.maxChargeInterval.reset();

    // The basic pack on ttyUSB1: no state of health, status flags or usage history.
    for (int i = 0; i < 2; ++i) {
        history::Reading r = FullReading(kStart + 2 + 5 * i, "BP10S19041207");
        r.port = "/dev/ttyUSB1";
        r.deviceName = "SBS-BMS-10S";
        r.batteryCode = "AIJDABKC1189";
        r.extended = false;
        r.stateOfHealth.reset();
        r.maxChargeInterval.reset();
        for (std::size_t k = 0; k < 4; ++k) {
            r.flags[k].reset();
        }
        r.flags[8] = false;
        r.flags[0].reset();
        r.boardDate = "2019-04-12 09:05";
        readings.push_back(r);
    }
    // A cycle that got no answer at all, and one with Latin-1 texts.
    history::Reading silent;
    silent.time = kStart + 12;
    silent.utcOffset = 8 * 3600;
    silent.port = "/dev/ttyUSB1";
    silent.unanswered = {0x23, 0x22, 0x77, 0x24, 0x25, 0x60, 0x09, 0x0A, 0x17,
                         0x10, 0x0F, 0x0D, 0x0C, 0x08, 0x48, 0x49, 0x21, 0x7E};
    readings.push_back(silent);
    history::Reading latin = FullReading(kStart + 15, "S\xE9rie,\"7\"");
    latin.deviceName = "=cmd|' /C calc'!A0";
    readings.push_back(latin);
    return readings;
}

}  // namespace bms::test
