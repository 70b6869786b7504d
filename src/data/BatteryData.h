#pragma once

// Everything the program knows about the pack, in the form in which it is shown and logged.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bms {

// The values behind the texts, as numbers, for the history. Each is empty until an answer
// carried it, emptied again with its text, and emptied by an answer of its code too short to
// hold it (whose text keeps the value shown before).
struct BatteryValues {
    static constexpr int kCellCount = 10;
    static constexpr int kFlagCount = 10;

    std::optional<std::int32_t> packVoltage;         // mV
    std::optional<std::int32_t> current;             // mA
    std::optional<std::int32_t> capacityLeft;        // mAh
    std::optional<std::int32_t> fullChargeCapacity;  // mAh
    std::optional<std::int32_t> stateOfCharge;       // %
    std::optional<std::int32_t> stateOfHealth;       // %
    std::optional<std::int32_t> temperatureTenths;   // 0.1 degrees Celsius
    std::optional<std::int32_t> cycleCount;
    std::optional<std::int64_t> maxChargeInterval;  // h
    // The number of cells the board says the pack has (0x23, data byte 0).
    std::optional<std::int32_t> cellCount;
    std::array<std::optional<std::int32_t>, kCellCount> cells;  // mV
    std::array<std::optional<bool>, kFlagCount> flags;          // as m_errorFlag
};

class CBatteryData {
public:
    static constexpr int kFlagCount = 10;
    static constexpr int kCellCount = 10;
    static constexpr int kUseDateCount = 10;
    static constexpr int kEventTimeCount = 17;
    static constexpr std::size_t kMaxRawTexts = 100;
    static constexpr const char* kInitialBoardDate = "2000-1-1";

    // Arrays are indexed from 0; flag k, cell k and use date k sit at [k - 1].
    std::array<std::uint8_t, kFlagCount> m_errorFlag;
    std::array<std::int32_t, kCellCount> m_cellVoltage;

    std::string m_packVoltageText;
    std::string m_currentText;
    std::string m_cycleCountText;
    std::string m_fullChargeCapacityText;
    std::string m_capacityLeftText;
    std::string m_stateOfChargeText;
    std::string m_stateOfHealthText;
    std::string m_maxChargeIntervalText;
    std::string m_temperatureText;

    // Latin-1 texts from the board; they may hold zero characters (see VisibleText).
    std::string m_deviceName;
    bool m_extendedFeatures;
    std::string m_serialNumber;
    std::string m_batteryCode;
    std::string m_boardDate;

    std::vector<std::string> m_rawText;  // at most kMaxRawTexts

    BatteryValues m_values;

    // Usage history.
    std::array<std::string, kUseDateCount> m_useDates;
    int m_useDateCount;
    std::array<std::int64_t, kEventTimeCount> m_eventTimes;
    int m_eventTimeCount;
    std::string m_maxChargeIntervalFrom;
    std::string m_maxChargeIntervalTo;
    bool m_maxChargeIntervalFound;

    CBatteryData();  // start values

    // The record's side of a display reset: cells 0, the parameter texts, device name,
    // serial number, battery code and raw texts empty, the usage history cleared (event
    // times kept, their count 0) and the board date back to its start value. Error flags
    // and m_extendedFeatures stay. Every value of m_values is emptied, the flags too (the
    // window greys their lamps).
    void Reset();
    // Link shutdown: every error flag set, then Reset().
    void ResetAfterShutdown();
    void ClearUsageHistory();
};

}  // namespace bms
