#pragma once

// Date texts of the board's records and the conversions between texts and points in time.
// Local time is the C library's current zone.

#include <cstdint>
#include <string>
#include <string_view>

namespace bms {

inline constexpr const char* kInvalidDate = "1990-1-1";
inline constexpr const char* kInvalidDateTime = "1990-1-1 00:00";

// Day bits 0-4, month 5-8, year-1980 9-15; day or month 0 read as 1. "%d-%02d-%02d".
std::string DecodePackedDate(std::uint16_t packed);
// After trailing white space is dropped: exactly 10 characters naming a real calendar date.
bool IsValidDateText(std::string_view text);
// "Y-M-D[ h:m[:s]]" as local wall-clock time (daylight saving decided for that date);
// empty, unparsable, non-existent, or before 1900 gives 0.
std::int64_t DateTextToTime(std::string_view text);
// Calendar arithmetic: the text moved by hours, as "%Y-%m-%d %H:%M:%S". A text that does
// not parse counts as 1899-12-30 00:00.
std::string ShiftDateText(std::string_view text, int hours);
// The date derived from the battery code's first six characters (not checked as a date).
std::string DateFromBatteryCode(std::string_view batteryCode);
// "%Y-%m-%d %H:%M" of a point in time, in local time.
std::string FormatLocalMinutes(std::int64_t time);
// "%Y-%m-%d %H:%M:%S" of a point in time, in local time.
std::string FormatLocalSeconds(std::int64_t time);
// Days in a month (1 to 12) of the Gregorian calendar.
int DaysInMonth(int year, int month);

}  // namespace bms
