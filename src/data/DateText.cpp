/*
 * Converts packed and letter-coded dates to text, and date text to and from seconds since 1970.
 * ParseDateTime checks a text and DaysFromCivil turns it into a day count; LocalWallClockToTime
 * then finds the moment in the local zone, while ShiftDateText stays on the calendar and needs no
 * zone. Unreadable input gives a fallback, 0, an empty text or a fixed date, rather than an error.
 */
#include "data/DateText.h"

#include <cstdio>
#include <ctime>
#include <optional>

#include "data/LocalZone.h"
#include "data/Text.h"

namespace bms {
namespace {

struct DateTimeParts {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view TrimTrailingSpace(std::string_view text) {
    while (!text.empty() && IsSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Reads minDigits to maxDigits decimal digits from the front of text.
bool ReadNumber(std::string_view& text, int minDigits, int maxDigits, int& value) {
    // Digits are taken off text even when the result is false, so callers give up on failure.
    // Digits past maxDigits stay: "123" with a limit of 2 gives 12 and leaves "3" for the next
    // check to refuse.
    int digits = 0;
    value = 0;
    while (digits < maxDigits && !text.empty() && text.front() >= '0' && text.front() <= '9') {
        value = value * 10 + (text.front() - '0');
        text.remove_prefix(1);
        ++digits;
    }
    return digits >= minDigits;
}

bool ReadChar(std::string_view& text, char expected) {
    if (text.empty() || text.front() != expected) {
        return false;
    }
    text.remove_prefix(1);
    return true;
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// "Y-M-D[ h:m[:s]]" naming a date and time that exist on the calendar and the clock.
std::optional<DateTimeParts> ParseDateTime(std::string_view text, bool dateOnly) {
    text = TrimTrailingSpace(text);
    DateTimeParts parts;
    if (!ReadNumber(text, 1, 4, parts.year) || !ReadChar(text, '-') ||
        !ReadNumber(text, 1, 2, parts.month) || !ReadChar(text, '-') ||
        !ReadNumber(text, 1, 2, parts.day)) {
        return std::nullopt;
    }
    // A date alone means midnight. Otherwise one space, hours and minutes must follow; seconds are
    // optional and anything left over refuses the text.
    if (!text.empty()) {
        if (dateOnly || !ReadChar(text, ' ') || !ReadNumber(text, 1, 2, parts.hour) ||
            !ReadChar(text, ':') || !ReadNumber(text, 1, 2, parts.minute)) {
            return std::nullopt;
        }
        if (!text.empty() && (!ReadChar(text, ':') || !ReadNumber(text, 1, 2, parts.second))) {
            return std::nullopt;
        }
        if (!text.empty()) {
            return std::nullopt;
        }
    }
    // The month's range is tested first because DaysInMonth uses it as a table index.
    if (parts.month < 1 || parts.month > 12 || parts.day < 1 ||
        parts.day > DaysInMonth(parts.year, parts.month) || parts.hour > 23 || parts.minute > 59 ||
        parts.second > 59) {
        return std::nullopt;
    }
    return parts;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
    // Years start in March here, which puts the leap day last; January and February count to the
    // year before. 1970-01-01 becomes year 1969, era 4, day 135080 of the era, and 4 * 146097 +
    // 135080 - 719468 is 0.
    year -= month <= 2 ? 1 : 0;
    // Subtracting 399 makes the division round down for negative years.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years: month index 0 is March and 10 is
// January.
void CivilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    // The leap days are taken out before dividing by 365, so that the last day of a leap year does
    // not spill into the next.
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

std::optional<long> UtcOffsetAt(std::int64_t time) {
    std::tm local{};
    if (!ToLocalTime(time, local)) {
        return std::nullopt;
    }
    return local.tm_gmtoff;
}

// wallClock: the local date and time counted as if it were seconds since 1970 UTC.
// mktime with tm_isdst -1 would do, but glibc resolves an hour that occurs twice from the
// offset of its previous call; this picks the same answer every time. The offsets a day
// before and after are the candidates (zones change at most once in two days). In the
// autumn overlap the first occurrence wins; in the spring gap the offset from before the
// change is used, so 02:30 in a gap is read as 03:30 summer time.
std::int64_t LocalWallClockToTime(std::int64_t wallClock) {
    RefreshLocalZone();
    const auto before = UtcOffsetAt(wallClock - 86400);
    const auto after = UtcOffsetAt(wallClock + 86400);
    // 0 doubles as the failure value here and in DateTextToTime.
    if (!before || !after) {
        return 0;
    }
    const std::int64_t byBefore = wallClock - *before;
    const std::int64_t byAfter = wallClock - *after;
    // A candidate holds when the zone really has that offset at the moment computed with it. On an
    // ordinary day both hold and agree; in the autumn overlap both hold but differ; in the spring
    // gap neither does.
    const bool beforeHolds = UtcOffsetAt(byBefore) == before;
    const bool afterHolds = UtcOffsetAt(byAfter) == after;
    if (beforeHolds && afterHolds) {
        return byBefore < byAfter ? byBefore : byAfter;
    }
    if (afterHolds) {
        return byAfter;
    }
    return byBefore;
}

std::string FormatLocal(std::int64_t time, const char* format) {
    RefreshLocalZone();
    std::tm local{};
    if (!ToLocalTime(time, local)) {
        return {};
    }
    char buffer[64];
    // strftime returns 0 when the result does not fit, which gives an empty text.
    const std::size_t length = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, length);
}

}  // namespace

int DaysInMonth(int year, int month) {
    // month must be 1 to 12: the table is indexed without a check.
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

std::string DecodePackedDate(std::uint16_t packed) {
    // The day is in bits 0 to 4, the month in bits 5 to 8 and the years since 1980 above them:
    // 0x5ACF gives 15, 6 and 45, so "2025-06-15".
    int day = packed & 0x1F;
    int month = (packed >> 5) & 0x0F;
    const int year = (packed >> 9) + 1980;
    // Only zeros are raised to 1. A month of 13 or 31 February goes into the text as it is, and
    // IsValidDateText refuses it.
    if (day == 0) {
        day = 1;
    }
    if (month == 0) {
        month = 1;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d", year, month, day);
    return buffer;
}

bool IsValidDateText(std::string_view text) {
    text = TrimTrailingSpace(text);
    // Ten characters are reached only with every zero in place, so "2000-1-1" fails here although
    // DateTextToTime accepts it.
    return text.size() == 10 && ParseDateTime(text, true).has_value();
}

std::int64_t DateTextToTime(std::string_view text) {
    const auto parts = ParseDateTime(text, false);
    if (!parts || parts->year < 1900) {
        return 0;
    }
    return LocalWallClockToTime(DaysFromCivil(parts->year, parts->month, parts->day) * 86400 +
                                parts->hour * 3600 + parts->minute * 60 + parts->second);
}

// The result has a time even when text has none: "2024-02-28 20:00" shifted by 8 gives "2024-02-29
// 04:00:00".
std::string ShiftDateText(std::string_view text, int hours) {
    // The parser's date 0: a text that does not parse lands before 1900, where
    // DateTextToTime gives 0.
    const DateTimeParts parts =
        ParseDateTime(text, false).value_or(DateTimeParts{1899, 12, 30, 0, 0, 0});
    // Wall-clock arithmetic on the calendar, independent of the zone's daylight saving.
    const std::int64_t seconds = DaysFromCivil(parts.year, parts.month, parts.day) * 86400 +
                                 parts.hour * 3600 + parts.minute * 60 + parts.second +
                                 static_cast<std::int64_t>(hours) * 3600;
    std::int64_t days = seconds / 86400;
    std::int64_t secondOfDay = seconds % 86400;
    // Division truncates toward zero, so a time before 1970 can leave a negative remainder. For
    // -3600 seconds, day 0 and -3600 become day -1 and 82800, which is 23:00 the day before.
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    std::int64_t year = 0;
    int month = 0;
    int day = 0;
    CivilFromDays(days, year, month, day);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%lld-%02d-%02d %02d:%02d:%02d",
                  static_cast<long long>(year), month, day, static_cast<int>(secondOfDay / 3600),
                  static_cast<int>(secondOfDay / 60 % 60), static_cast<int>(secondOfDay % 60));
    return buffer;
}

std::string DateFromBatteryCode(std::string_view batteryCode) {
    const std::string_view code = VisibleText(batteryCode);
    // The date takes six characters, but a code must have at least a seventh to be read at all.
    if (code.size() <= 6) {
        return "2000-1-1";
    }
    std::string result = "20";
    for (std::size_t i = 0; i < 6; ++i) {
        int value = static_cast<unsigned char>(code[i]);
        if (value >= 'a' && value <= 'z') {
            value -= 'a' - 'A';
        }
        // Characters below '@', the decimal digits among them, make the whole code fall back to
        // the fixed date.
        if (value < 64) {
            return "2000-1-1";
        }
        const int digit = value - 64 <= 9 ? value - 64 : 0;
        result.push_back(static_cast<char>('0' + digit));
    }
    // The first dash moves the rest along by one, hence 7 for the second: "20240615", "2024-0615",
    // "2024-06-15".
    result.insert(4, 1, '-');
    result.insert(7, 1, '-');
    return result;
}

std::string FormatLocalMinutes(std::int64_t time) {
    return FormatLocal(time, "%Y-%m-%d %H:%M");
}

std::string FormatLocalSeconds(std::int64_t time) {
    return FormatLocal(time, "%Y-%m-%d %H:%M:%S");
}

}  // namespace bms
