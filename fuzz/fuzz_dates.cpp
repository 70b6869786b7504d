// The date texts: any text through the parser, the hour shift with any number of hours, the
// date-only check, the battery-code date and the local-time formatters, in many zones.
//
// Input: zone, hours, a point in time, a packed date, a generated date, then the text.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "data/DateText.h"
#include "data/Text.h"

namespace bms {
namespace {

constexpr std::int64_t kDay = 86400;
// Offsets of real zones stay within 14 hours of UTC, and at most a day is skipped or
// repeated at a zone change.
constexpr std::int64_t kMaxZoneDistance = 26 * 3600;

struct WallClock {
    long long year;
    int month, day, hour, minute, second;
};

bool IsLeap(long long year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysIn(long long year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Seconds since 1970 of a wall-clock time read as UTC, counted day by day from a 400-year
// cycle, independently of the code under test.
std::int64_t UtcSeconds(const WallClock& w) {
    const long long cycles = (w.year >= 0 ? w.year : w.year - 399) / 400;
    const long long yearInCycle = w.year - cycles * 400;
    std::int64_t days = cycles * 146097;
    for (long long y = 0; y < yearInCycle; ++y) {
        days += IsLeap(y) ? 366 : 365;
    }
    for (int m = 1; m < w.month; ++m) {
        days += DaysIn(w.year, m);
    }
    days += w.day - 1;
    days -= 719528;  // days from 0000-01-01 to 1970-01-01
    return days * kDay + w.hour * 3600 + w.minute * 60 + w.second;
}

// ShiftDateText's output form "%Y-%m-%d %H:%M:%S" with a real date and time, or nothing.
std::optional<WallClock> ReadShifted(const std::string& text) {
    WallClock w{};
    int used = 0;
    if (std::sscanf(text.c_str(), "%lld-%d-%d %d:%d:%d%n", &w.year, &w.month, &w.day, &w.hour,
                    &w.minute, &w.second, &used) != 6 ||
        static_cast<std::size_t>(used) != text.size()) {
        return std::nullopt;
    }
    if (w.month < 1 || w.month > 12 || w.day < 1 || w.day > DaysIn(w.year, w.month) || w.hour < 0 ||
        w.hour > 23 || w.minute < 0 || w.minute > 59 || w.second < 0 || w.second > 59) {
        return std::nullopt;
    }
    char again[96];
    std::snprintf(again, sizeof again, "%lld-%02d-%02d %02d:%02d:%02d", w.year, w.month, w.day,
                  w.hour, w.minute, w.second);
    if (text != again) {
        return std::nullopt;
    }
    return w;
}

// Within the parser's years: from 1900 a point in time, and no more than a zone's offset
// away from the same wall clock in UTC.
void CheckParsesNear(const std::string& text, const WallClock& w) {
    const std::int64_t time = DateTextToTime(text);
    if (w.year < 1900) {
        FUZZ_CHECK(time == 0);
        return;
    }
    const std::int64_t utc = UtcSeconds(w);
    if (fuzz::ZoneIsUtc()) {
        FUZZ_CHECK(time == utc);
    } else if (utc > kMaxZoneDistance || utc < -kMaxZoneDistance) {
        // Near 1970 a real point may be 0 itself.
        FUZZ_CHECK(time != 0);
        FUZZ_CHECK(time - utc <= kMaxZoneDistance && utc - time <= kMaxZoneDistance);
    }
}

void CheckShift(std::string_view text, int hours) {
    const std::string base = ShiftDateText(text, 0);
    const std::string shifted = ShiftDateText(text, hours);
    const auto baseClock = ReadShifted(base);
    const auto shiftedClock = ReadShifted(shifted);
    FUZZ_CHECK(baseClock.has_value());
    FUZZ_CHECK(shiftedClock.has_value());
    // Calendar arithmetic: exactly the hours apart, whatever the zone.
    FUZZ_CHECK(UtcSeconds(*shiftedClock) - UtcSeconds(*baseClock) ==
               static_cast<std::int64_t>(hours) * 3600);
    // The output reads back by the parser's own grammar wherever the year has four digits
    // or fewer, and shifting back lands where it started.
    if (shiftedClock->year >= 0 && shiftedClock->year <= 9999) {
        // (INT_MIN hours always leave the four-digit years, so -hours exists here.)
        FUZZ_CHECK(ShiftDateText(shifted, -hours) == base);
        CheckParsesNear(shifted, *shiftedClock);
    } else {
        FUZZ_CHECK(DateTextToTime(shifted) == 0);
    }
    if (baseClock->year >= 0 && baseClock->year <= 9999) {
        CheckParsesNear(base, *baseClock);
    }
    // A text the parser accepts keeps its date and time; anything else counts as the
    // parser's date 0.
    const std::int64_t parsed = DateTextToTime(text);
    if (parsed != 0) {
        FUZZ_CHECK(UtcSeconds(*baseClock) - parsed <= kMaxZoneDistance &&
                   parsed - UtcSeconds(*baseClock) <= kMaxZoneDistance);
    }
}

void CheckDateOnly(std::string_view text) {
    if (!IsValidDateText(text)) {
        return;
    }
    std::string_view trimmed = text;
    while (!trimmed.empty() &&
           (trimmed.back() == ' ' || (trimmed.back() >= '\t' && trimmed.back() <= '\r'))) {
        trimmed.remove_suffix(1);
    }
    FUZZ_CHECK(trimmed.size() == 10);
    // Ten characters leave room only for "YYYY-MM-DD"; the year may have leading zeros.
    WallClock w{};
    const std::string date(trimmed);
    int used = 0;
    FUZZ_CHECK(std::sscanf(date.c_str(), "%4lld-%2d-%2d%n", &w.year, &w.month, &w.day, &used) ==
                   3 &&
               used == 10);
    FUZZ_CHECK(w.month >= 1 && w.month <= 12 && w.day >= 1 && w.day <= DaysIn(w.year, w.month));
    const auto base = ReadShifted(ShiftDateText(text, 0));
    FUZZ_CHECK(base.has_value());
    FUZZ_CHECK(base->year == w.year && base->month == w.month && base->day == w.day &&
               base->hour == 0 && base->minute == 0 && base->second == 0);
    CheckParsesNear(date, w);
}

// Every four-digit date: valid exactly when the calendar has it.
void CheckGeneratedDate(int year, int month, int day) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    const bool exists = month >= 1 && month <= 12 && day >= 1 && day <= DaysIn(year, month);
    FUZZ_CHECK(IsValidDateText(text) == exists);
}

void CheckPackedDate(std::uint16_t packed) {
    const std::string text = DecodePackedDate(packed);
    int year = 0;
    int month = 0;
    int day = 0;
    FUZZ_CHECK(std::sscanf(text.c_str(), "%d-%d-%d", &year, &month, &day) == 3);
    FUZZ_CHECK(year == 1980 + (packed >> 9));
    FUZZ_CHECK(month == ((packed >> 5 & 0x0F) != 0 ? (packed >> 5 & 0x0F) : 1));
    FUZZ_CHECK(day == ((packed & 0x1F) != 0 ? (packed & 0x1F) : 1));
    FUZZ_CHECK(IsValidDateText(text) == (month <= 12 && day <= DaysIn(year, month)));
}

void CheckBatteryCodeDate(std::string_view code) {
    const std::string date = DateFromBatteryCode(code);
    if (date == "2000-1-1") {
        return;
    }
    FUZZ_CHECK(VisibleText(code).size() > 6);
    FUZZ_CHECK(date.size() == 10 && date[0] == '2' && date[1] == '0' && date[4] == '-' &&
               date[7] == '-');
    for (const std::size_t at : {2, 3, 5, 6, 8, 9}) {
        FUZZ_CHECK(date[at] >= '0' && date[at] <= '9');
    }
}

void CheckFormatters(std::int64_t time) {
    const std::string seconds = FormatLocalSeconds(time);
    const std::string minutes = FormatLocalMinutes(time);
    if (seconds.empty()) {
        return;  // a point beyond the C library's years
    }
    FUZZ_CHECK(minutes.size() + 3 == seconds.size());
    FUZZ_CHECK(seconds.compare(0, minutes.size(), minutes) == 0);
    const auto w = ReadShifted(seconds);
    if (!w || w->year < 1900 || w->year > 9999) {
        return;  // strftime writes years below 1000 without padding
    }
    const std::int64_t back = DateTextToTime(seconds);
    if (fuzz::ZoneIsUtc()) {
        FUZZ_CHECK(back == time);
    } else if (time > kMaxZoneDistance || time < -kMaxZoneDistance) {
        // In a repeated hour the first occurrence is read.
        FUZZ_CHECK(back != 0 && back - time <= kMaxZoneDistance && time - back <= kMaxZoneDistance);
    }
}

}  // namespace
}  // namespace bms

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace bms;
    FuzzedDataProvider in(bytes, size);
    fuzz::UseZoneFrom(in.ConsumeIntegral<std::uint8_t>());
    static constexpr int kHours[] = {0,
                                     -8,
                                     8,
                                     -13,
                                     6,
                                     -24,
                                     24,
                                     8760,
                                     -8760,
                                     INT32_MAX,
                                     INT32_MIN,
                                     INT32_MAX / 3600,
                                     INT32_MIN / 3600};
    const auto hourChoice = in.ConsumeIntegral<std::uint8_t>();
    const int hours =
        hourChoice < std::size(kHours) ? kHours[hourChoice] : in.ConsumeIntegral<int>();
    const std::int64_t time = fuzz::PickTime(in);
    const auto packed = in.ConsumeIntegral<std::uint16_t>();
    const int year = in.ConsumeIntegralInRange(0, 9999);
    const int month = in.ConsumeIntegralInRange(0, 13);
    const int day = in.ConsumeIntegralInRange(0, 32);
    const std::string text = in.ConsumeRemainingBytesAsString();

    (void)DateTextToTime(text);
    CheckShift(text, hours);
    CheckDateOnly(text);
    CheckGeneratedDate(year, month, day);
    CheckPackedDate(packed);
    CheckBatteryCodeDate(text);
    CheckFormatters(time);
    return 0;
}
