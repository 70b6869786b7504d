#pragma once

// What the simulated board reports: built-in profiles and a small key=value file format.
//
// Pack description file (src/sim/packs/*.pack are examples). One "key = value" a line; blank
// lines and lines starting with '#' are skipped; blanks around keys and values are dropped.
// Keys not given keep the value of the base profile.
//
//   base = extended | basic          only as the first key; extended when absent
//   device_name = Tavrin1.5V-BMS     text; \xHH gives any byte (\x00, \xFF), \\ a backslash
//   battery_code = ABCDEFG123        text, escapes as above
//   serial_number = TV15A1903150042  text, escapes as above
//   temperature_c = 25.3             degrees Celsius (-273.1 .. 6280.4), or
//   temperature_dk = 2984            the raw value in 0.1 K
//   pack_voltage_mv = 35950          0..65535; when absent and cells are given, their sum
//   current_ma = -1250               -32768..32767
//   state_of_health = 96             percent, 0..255 (raw byte)
//   state_of_charge = 72             percent, 0..255 (raw byte)
//   remaining_mah = 7200             0..65535
//   full_charge_mah = 10000          0..65535
//   cycle_count = 132                0..65535
//   cell_count = 10                  0..255
//   protection_flags = 0x01          0..255, decimal or 0x hex (0x23 data byte 1)
//   status_flags = 0x02              0..255, decimal or 0x hex (0x77 data byte 9)
//   cells = 4150, 4120, 3950         up to ten values in mV; cells not listed become 0
//   board_date = 2019-03-15 10:20    year 2000..2255; month, day, hour, minute 0..255
//   charge_interval_N = 49, 2020-06-01 08:30, 2020-06-03 10:15
//                                    N = 0..5: hours, start, end (packed dates)
//   first_uses = 2019-03-20, 2019-03-22, ...   up to five packed dates
//   last_uses = 2025-01-04, ...                up to five packed dates
//
// A packed date is Y-M-D with year 1980..2107, month 0..15, day 0..31 (not checked against
// the calendar, so invalid dates can be described), or a raw 16-bit value as 0xHHHH.
// Hours and minutes of a charge interval are 0..255 for the same reason.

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

    bool operator==(const ChargeIntervalRecord&) const = default;
};

struct PackProfile {
    std::string deviceName;    // raw bytes as sent
    std::string batteryCode;   // raw bytes as sent
    std::string serialNumber;  // raw bytes as sent (0xFF bytes are skipped by the reader)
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

    bool operator==(const PackProfile&) const = default;
};

PackProfile ExtendedProfile();
PackProfile BasicProfile();
// A line or value of a pack file without the blanks around it.
std::string TrimBlanks(const std::string& text);
// A pack file's text, read as any file a user names: a regular file of at most 1 MiB with
// lines of at most 4096 bytes. False with error "cannot read pack file 'PATH': why".
bool ReadPackFile(const std::string& path, std::string& text, std::string& error);
// "extended", "basic", or a path to a pack description file. False with error otherwise;
// the error names the file and the line.
bool LoadProfile(const std::string& nameOrPath, PackProfile& out, std::string& error);

std::uint16_t PackDate(int year, int month, int day);

}  // namespace bms::sim
