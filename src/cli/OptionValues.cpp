#include "cli/OptionValues.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "data/LocalZone.h"
#include "history/IsoTime.h"

namespace bms::cli {
namespace {

// The start of the day after the local date that begins at dayStart, found through the
// calendar so that a day of a daylight-saving change keeps its own length.
std::optional<std::int64_t> NextDayStart(std::int64_t dayStart) {
    std::tm local{};
    if (!ToLocalTime(dayStart + 36 * 3600, local)) {
        return std::nullopt;
    }
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    const auto parsed = history::ParseIsoTime(date);
    return parsed ? std::optional<std::int64_t>(parsed->time) : std::nullopt;
}

}  // namespace

// The whole text must be a number; strtoul alone would take "12abc" as 12.
bool ParseUnsigned(const std::string& text, unsigned long max, unsigned long& value) {
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const unsigned long parsed = std::strtoul(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || parsed > max) {
        return false;
    }
    value = parsed;
    return true;
}

bool ParseFraction(const std::string& text, double& value) {
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !(parsed >= 0.0 && parsed <= 1.0)) {
        return false;
    }
    value = parsed;
    return true;
}

bool ParseCodeList(const std::string& text, std::set<std::uint8_t>& codes) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        unsigned long code = 0;
        if (!ParseUnsigned(item, 255, code)) {
            return false;
        }
        codes.insert(static_cast<std::uint8_t>(code));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return !codes.empty();
}

// A range end as typed; a date alone as the end of a range means the whole of that day.
bool ParseTime(const std::string& text, bool rangeEnd, std::optional<std::int64_t>& time) {
    const auto parsed = history::ParseIsoTime(text);
    if (!parsed) {
        return false;
    }
    time = parsed->time;
    if (rangeEnd && parsed->dateOnly) {
        const auto next = NextDayStart(parsed->time);
        if (!next) {
            return false;
        }
        time = *next - 1;
    }
    return true;
}

}  // namespace bms::cli
