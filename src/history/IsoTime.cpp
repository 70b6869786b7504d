/*
 * Converts between seconds since 1970 UTC and ISO 8601 text. The parser works from left to right
 * on a string_view that small helpers shorten as they match, so whatever is left after the date
 * and clock must be the offset. Text with an offset is computed as UTC and then shifted; text
 * without one goes through the local zone.
 */
#include "history/IsoTime.h"

#include <cstdio>
#include <ctime>

#include "data/DateText.h"
#include "data/LocalZone.h"

namespace bms::history {
namespace {

// Shortens text only when all count digits are there; on failure text is unchanged, though value
// may already be overwritten.
bool ReadDigits(std::string_view& text, std::size_t count, int& value) {
    if (text.size() < count) {
        return false;
    }
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    text.remove_prefix(count);
    return true;
}

bool ReadChar(std::string_view& text, char expected) {
    if (text.empty() || text.front() != expected) {
        return false;
    }
    text.remove_prefix(1);
    return true;
}

// "Z", "+hh", "+hhmm" or "+hh:mm" (or "-"), as seconds east of UTC; the whole rest of text.
std::optional<std::int32_t> ParseOffset(std::string_view text) {
    if (text == "Z" || text == "z") {
        return 0;
    }
    if (text.empty() || (text.front() != '+' && text.front() != '-')) {
        return std::nullopt;
    }
    const int sign = text.front() == '-' ? -1 : 1;
    text.remove_prefix(1);
    int hours = 0;
    int minutes = 0;
    if (!ReadDigits(text, 2, hours)) {
        return std::nullopt;
    }
    if (!text.empty()) {
        // The colon is optional, so the result is ignored; two digits must follow either way,
        // which refuses "+08:". "-0330" gives -(3 * 3600 + 30 * 60) = -12600.
        ReadChar(text, ':');
        if (!ReadDigits(text, 2, minutes) || !text.empty()) {
            return std::nullopt;
        }
    }
    if (hours > 23 || minutes > 59) {
        return std::nullopt;
    }
    return sign * (hours * 3600 + minutes * 60);
}

}  // namespace

std::int32_t LocalUtcOffset(std::int64_t time) {
    RefreshLocalZone();
    std::tm local{};
    // A moment that cannot be converted gets offset 0, the same value as UTC.
    if (!ToLocalTime(time, local)) {
        return 0;
    }
    return static_cast<std::int32_t>(local.tm_gmtoff);
}

std::string FormatIsoTime(std::int64_t time, std::int32_t utcOffset) {
    std::int64_t shifted = 0;
    // Signed overflow is undefined in C++, so a time near the ends of the 64-bit range is caught
    // here and gives an empty string.
    if (__builtin_add_overflow(time, std::int64_t{utcOffset}, &shifted)) {
        return {};
    }
    std::tm parts{};
    if (!ToUtcTime(shifted, parts)) {
        return {};
    }
    // The sign is printed separately, so hours and minutes are split from the absolute value:
    // -12600 gives 210 minutes, written "-03:30".
    const int offsetMinutes = (utcOffset < 0 ? -utcOffset : utcOffset) / 60;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d",
                  parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                  parts.tm_min, parts.tm_sec, utcOffset < 0 ? '-' : '+', offsetMinutes / 60,
                  offsetMinutes % 60);
    return buffer;
}

std::optional<ParsedTime> ParseIsoTime(std::string_view text) {
    int year = 0;
    int month = 0;
    int day = 0;
    if (!ReadDigits(text, 4, year) || !ReadChar(text, '-') || !ReadDigits(text, 2, month) ||
        !ReadChar(text, '-') || !ReadDigits(text, 2, day)) {
        return std::nullopt;
    }
    // The month is checked first, so DaysInMonth is only asked about months 1 to 12.
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
        return std::nullopt;
    }
    int hour = 0;
    int minute = 0;
    int second = 0;
    // An offset may follow the date directly: "2026-12-16+08:00" is the start of that day at
    // +08:00.
    const bool dateOnly = text.empty() || text.front() == '+' || text.front() == '-' ||
                          text.front() == 'Z' || text.front() == 'z';
    if (!dateOnly) {
        if (!ReadChar(text, 'T') && !ReadChar(text, 't') && !ReadChar(text, ' ')) {
            return std::nullopt;
        }
        if (!ReadDigits(text, 2, hour) || !ReadChar(text, ':') || !ReadDigits(text, 2, minute)) {
            return std::nullopt;
        }
        if (ReadChar(text, ':')) {
            if (!ReadDigits(text, 2, second)) {
                return std::nullopt;
            }
            if (ReadChar(text, '.') || ReadChar(text, ',')) {
                int digit = 0;
                if (!ReadDigits(text, 1, digit)) {
                    return std::nullopt;
                }
                // Drops the remaining fraction digits; the failing read leaves text at the first
                // character that is no digit, where an offset may start.
                while (ReadDigits(text, 1, digit)) {
                }
            }
        }
        // 24:00 and a leap second written as 60 are refused.
        if (hour > 23 || minute > 59 || second > 59) {
            return std::nullopt;
        }
    }

    ParsedTime parsed;
    parsed.dateOnly = dateOnly;
    // No offset means local time: the fields are rewritten in one fixed form, with zeros for a
    // clock or seconds not given, for DateTextToTime to place in the local zone.
    if (text.empty()) {
        char local[64];
        std::snprintf(local, sizeof local, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour,
                      minute, second);
        parsed.time = DateTextToTime(local);
        return parsed;
    }
    const auto offset = ParseOffset(text);
    if (!offset) {
        return std::nullopt;
    }
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // The fields are converted as if they were UTC, then the offset is taken off: 15:04:05+08:00
    // becomes 07:04:05 UTC.
    parsed.time = FromUtcTime(parts) - *offset;
    return parsed;
}

}  // namespace bms::history
