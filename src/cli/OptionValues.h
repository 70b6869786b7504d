#pragma once

// Option values as typed: each parser takes the whole text or nothing.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace bms::cli {

// Decimal, or hexadecimal after 0x; no sign, at most max.
bool ParseUnsigned(const std::string& text, unsigned long max, unsigned long& value);
// From 0 to 1.
bool ParseFraction(const std::string& text, double& value);
// Command codes separated by commas, each 0 to 255; at least one.
bool ParseCodeList(const std::string& text, std::set<std::uint8_t>& codes);
// An ISO 8601 time; a date alone as the end of a range (rangeEnd) means the whole of that day.
bool ParseTime(const std::string& text, bool rangeEnd, std::optional<std::int64_t>& time);

}  // namespace bms::cli
