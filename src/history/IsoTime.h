#pragma once

// ISO 8601 times of readings: written with the local offset of the moment, read back from
// what a user types for a time range. Local time is the C library's zone (TZ when set).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bms::history {

// Seconds east of UTC of the local time at that moment, daylight saving included.
std::int32_t LocalUtcOffset(std::int64_t time);

// "2026-12-16T15:04:05+08:00": the moment as the wall clock at utcOffset showed it, whole
// seconds; an offset of 0 is written "+00:00", one with seconds in whole minutes. Empty for a
// moment the C library cannot place on the calendar.
std::string FormatIsoTime(std::int64_t time, std::int32_t utcOffset);

struct ParsedTime {
    std::int64_t time = 0;  // seconds since 1970 UTC
    bool dateOnly = false;  // only a date was given: time is that day's start
};

// "YYYY-MM-DD", optionally followed by "T" or a space and "hh:mm[:ss[.fraction]]", and
// optionally by "Z" or an offset "+hh:mm", "+hhmm" or "+hh" (or "-"). Without an offset the
// text is local time; a wall-clock time that a daylight-saving change skips or repeats is
// read as DateTextToTime reads it. The fraction is dropped. Years 1900 to 9999. Anything
// else gives nothing.
std::optional<ParsedTime> ParseIsoTime(std::string_view text);

}  // namespace bms::history
