#pragma once

// What the simulated board reports: built-in profiles and a small key=value file format.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace bms::sim {

struct ChargeIntervalRecord {
    std::uint16_t hours;
    std::uint8_t startMinute, startHour;
    std::uint16_t startDate;  // packed
    std::uint8_t endMinute, endHour;
    std::uint16_t endDate;  // packed
};

struct PackProfile {
    std::string deviceName;      // raw bytes as sent
    std::string batteryCode;     // raw bytes as sent
    std::string serialNumber;    // raw bytes as sent (0xFF bytes are skipped by the reader)
    std::uint16_t temperatureDeciKelvin;
    std::uint16_t packVoltageMv;
    std::int16_t currentMa;
    std::uint8_t stateOfHealth;
    std::uint8_t stateOfCharge;
    std::uint16_t remainingCapacityMah;
    std::uint16_t fullChargeCapacityMah;
    std::uint16_t cycleCount;
    std::uint8_t protectionFlags;  // 0x23 data byte 1
    std::uint8_t cellCount;        // 0x23 data byte 0
    std::uint8_t statusFlags;      // 0x77 data byte 9
    std::array<std::uint16_t, 10> cellMv;
    std::array<std::uint8_t, 6> boardDate;  // year-2000, month, day, unused, hour, minute
    std::array<ChargeIntervalRecord, 6> chargeIntervals;
    std::array<std::uint16_t, 5> firstUses;  // packed dates
    std::array<std::uint16_t, 5> lastUses;   // packed dates
};

PackProfile ExtendedProfile();
PackProfile BasicProfile();
// "extended", "basic", or a path to a pack description file. False with error otherwise.
bool LoadProfile(const std::string& nameOrPath, PackProfile& out, std::string& error);

std::uint16_t PackDate(int year, int month, int day);

}  // namespace bms::sim
