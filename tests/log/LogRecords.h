#pragma once

// Records whose logs are kept in tests/data-files, and the fixed moment they are saved at.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include "data/BatteryData.h"

namespace bms::test {

// 2013-06-21 21:05:07 in UTC+8.
inline constexpr std::int64_t kSaveTime = 1371819907;

// The save time is local time; a zone without daylight saving keeps the files fixed.
inline void UseChinaStandardTime() {
    setenv("TZ", "CST-8", 1);
    tzset();
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string ExpectedFile(const std::string& name) {
    return ReadBytes(std::string(BMS_TEST_SOURCE_DIR) + "/tests/data-files/" + name);
}

// Raw text k is the cycle's k-th command code, a length of 1 and the byte k.
inline std::string CycleRawText(int k) {
    static constexpr std::uint8_t kCodes[33] = {
        0x23, 0x23, 0x22, 0x77, 0x24, 0x25, 0x60, 0x09, 0x0A, 0x17, 0x10,
        0x0F, 0x0D, 0x0C, 0x08, 0x48, 0x48, 0x48, 0x48, 0x48, 0x48, 0x49,
        0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x21, 0x7E};
    char text[8];
    std::snprintf(text, sizeof text, "%02X01%02X", kCodes[k - 1], k);
    return text;
}

inline CBatteryData ExtendedRecord() {
    CBatteryData r;
    r.m_errorFlag = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0};
    r.m_cellVoltage = {4150, 4120, 3950, 4010, 4005, 3998, 4100, 4087, 4092, 4079};
    r.m_packVoltageText = "40591";
    r.m_currentText = "-1250";
    r.m_cycleCountText = "132";
    r.m_fullChargeCapacityText = "10000";
    r.m_capacityLeftText = "7200";
    r.m_stateOfChargeText = "72.00";
    r.m_stateOfHealthText = "96.00";
    r.m_maxChargeIntervalText = "49";
    r.m_temperatureText = "25.30";
    // A degree sign (Latin-1 0xB0) and what follows the zero byte must not be logged.
    r.m_deviceName = std::string(
        "Tavrin1.5V \xB0"
        "C\0junk\0",
        19);
    r.m_extendedFeatures = true;
    r.m_serialNumber = "TV15A1903150042";
    r.m_batteryCode = "ABCDEFG123";
    r.m_boardDate = "2019-03-15 10:20";
    r.m_useDates = {"2019-03-20", "2019-03-22", "2019-04-01", "2019-04-02", "2019-05-10",
                    "2025-01-04", "2025-01-05", "2025-01-06", "2025-01-07", "2025-01-08"};
    r.m_useDateCount = 10;
    r.m_maxChargeIntervalFrom = "2020-06-01 08:30";
    r.m_maxChargeIntervalTo = "2020-06-03 10:15";
    r.m_maxChargeIntervalFound = true;
    for (int k = 1; k <= 33; ++k) {
        r.m_rawText.push_back(CycleRawText(k));
    }
    return r;
}

inline CBatteryData BasicRecord() {
    CBatteryData r;
    // Flags 1 to 4 and the state of health are set so that leaving them out shows.
    r.m_errorFlag = {1, 1, 1, 1, 0, 0, 1, 0, 0, 1};
    r.m_cellVoltage = {3301, 3302, 3303, 3304, 3305, 3306, 3307, 0, 0, 0};
    r.m_packVoltageText = "23121";
    r.m_currentText = "0";
    r.m_cycleCountText = "7";
    r.m_fullChargeCapacityText = "4400";
    r.m_capacityLeftText = "4000";
    r.m_stateOfChargeText = "90.00";
    r.m_stateOfHealthText = "88.00";
    r.m_temperatureText = "-10.00";
    r.m_deviceName = "BQ40Z50";
    r.m_extendedFeatures = false;
    r.m_useDates[0] = "2019-03-20";
    r.m_useDateCount = 1;
    r.m_maxChargeIntervalFrom = "2020-06-01 08:30";
    // An empty text keeps its position: the numbers follow the list, not the lines.
    r.m_rawText = {"2302000A", "", "0D0157"};
    return r;
}

}  // namespace bms::test
