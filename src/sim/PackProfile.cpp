/*
 * Supplies the simulated pack's values, from one of two built-in profiles or from a text file of
 * key = value lines laid over one of them. LoadProfile gets the text through ReadPackFile, splits
 * each line and hands key and value to ApplyKey, which checks the value and stores it. The small
 * parsers report failure by returning false, and the first bad line ends the load with its path
 * and line number in the error. The work is done on a local profile, so the caller's copy changes
 * only on success.
 */
#include "sim/PackProfile.h"

#include "userfile/UserFileRead.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

namespace bms::sim {

// Packs a date into 16 bits: years since 1980 from bit 9 up, the month in bits 5 to 8, the day in
// bits 0 to 4. 2019-03-15 gives 39 * 512 + 3 * 32 + 15 = 20079, or 0x4E6F. Only 1980 to 2107 fit
// the seven year bits, and nothing is checked here, so callers must keep to that range.
std::uint16_t PackDate(int year, int month, int day) {
    const int packed = ((year - 1980) << 9) | ((month & 0x0F) << 5) | (day & 0x1F);
    return static_cast<std::uint16_t>(packed & 0xFFFF);
}

namespace {

// The hours are stored as passed, not worked out from the two times, so a record can disagree with
// its own dates.
ChargeIntervalRecord Interval(int hours, int startYear, int startMonth, int startDay, int startHour,
                              int startMinute, int endYear, int endMonth, int endDay, int endHour,
                              int endMinute) {
    ChargeIntervalRecord r{};
    r.hours = static_cast<std::uint16_t>(hours);
    r.startMinute = static_cast<std::uint8_t>(startMinute);
    r.startHour = static_cast<std::uint8_t>(startHour);
    r.startDate = PackDate(startYear, startMonth, startDay);
    r.endMinute = static_cast<std::uint8_t>(endMinute);
    r.endHour = static_cast<std::uint8_t>(endHour);
    r.endDate = PackDate(endYear, endMonth, endDay);
    return r;
}

// Caps at 65535 instead of wrapping, to fit the 16-bit pack voltage. Even ten cells of 65535 fit
// the unsigned sum.
std::uint16_t SumOfCells(const std::array<std::uint16_t, 10>& cells) {
    unsigned sum = 0;
    for (std::uint16_t mv : cells) {
        sum += mv;
    }
    return static_cast<std::uint16_t>(sum > 0xFFFF ? 0xFFFF : sum);
}

}  // namespace

PackProfile ExtendedProfile() {
    PackProfile p{};
    p.deviceName = "Tavrin1.5V-BMS";
    // The first six letters encode 2019-03-15, the board's date, as boards of this kind do.
    p.batteryCode = "AIJCAEKB0742";
    p.serialNumber = "TV15A1903150042";
    p.temperatureDeciKelvin = 2984;  // 25.3 C
    p.currentMa = -1250;
    p.stateOfHealth = 96;
    p.stateOfCharge = 72;
    p.remainingCapacityMah = 7200;
    p.fullChargeCapacityMah = 10000;
    p.cycleCount = 132;
    p.protectionFlags = 0x04;
    p.cellCount = 10;
    p.statusFlags = 0x01;
    // Full, normal, low and empty cells side by side, so that every cell picture shows.
    p.cellMv = {4150, 4120, 4080, 3950, 3900, 3850, 3180, 3120, 2760, 2700};
    // Derived, so that it follows any change to the cells: 35810 mV with these values.
    p.packVoltageMv = SumOfCells(p.cellMv);
    p.boardDate = {19, 3, 15, 0, 10, 20};
    // Board time (UTC+8). Only record 2's hours agree with its own start and end
    // (49 h 45 min truncated to 49); the others carry the board's rounded-up counts.
    p.chargeIntervals = {
        Interval(61, 2019, 4, 2, 21, 10, 2019, 4, 5, 7, 40),
        Interval(184, 2019, 11, 18, 6, 45, 2019, 11, 25, 19, 5),
        Interval(49, 2020, 6, 1, 8, 30, 2020, 6, 3, 10, 15),
        Interval(55, 2021, 2, 11, 22, 0, 2021, 2, 14, 3, 30),
        Interval(22, 2023, 8, 19, 13, 25, 2023, 8, 20, 9, 50),
        Interval(70, 2024, 12, 30, 18, 0, 2025, 1, 2, 12, 15),
    };
    p.firstUses = {PackDate(2019, 3, 20), PackDate(2019, 3, 22), PackDate(2019, 3, 27),
                   PackDate(2019, 4, 2), PackDate(2019, 4, 5)};
    p.lastUses = {PackDate(2025, 5, 4), PackDate(2025, 5, 11), PackDate(2025, 5, 18),
                  PackDate(2025, 6, 1), PackDate(2025, 6, 9)};
    return p;
}

PackProfile BasicProfile() {
    PackProfile p{};
    p.deviceName = "SBS-BMS-10S";
    p.batteryCode = "AIJDABKC1189";
    p.serialNumber = "BP10S19041207";
    p.temperatureDeciKelvin = 2961;  // 23.0 C
    p.currentMa = 850;
    p.stateOfHealth = 100;
    p.stateOfCharge = 85;
    p.remainingCapacityMah = 4250;
    p.fullChargeCapacityMah = 5000;
    p.cycleCount = 37;
    p.protectionFlags = 0x00;
    p.cellCount = 10;
    p.statusFlags = 0x00;
    p.cellMv = {3950, 3940, 3955, 3948, 3962, 3951, 3944, 3958, 3949, 3953};
    p.packVoltageMv = SumOfCells(p.cellMv);
    p.boardDate = {19, 4, 12, 0, 9, 5};
    // A basic board keeps no usage history: its records are all zero.
    p.chargeIntervals = {};
    p.firstUses = {};
    p.lastUses = {};
    return p;
}

namespace {

std::vector<std::string> SplitCommas(const std::string& s) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, ',')) {
        parts.push_back(TrimBlanks(part));
    }
    // getline yields no last part after a trailing comma, so one is added: "3950," gives "3950"
    // and "", and the empty part then fails in the number parser. An empty text gives no parts at
    // all.
    if (!s.empty() && s.back() == ',') {
        parts.emplace_back();
    }
    return parts;
}

// Whole number in [lo, hi], decimal with optional sign, or 0x hex.
bool ParseInt(const std::string& text, long lo, long hi, long& out) {
    if (text.empty()) {
        return false;
    }
    // "0x1F" is 31. Without the prefix the base is fixed at 10, so "010" is ten and not octal
    // eight.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(hex ? begin + 2 : begin, &end, hex ? 16 : 10);
    // Refuses overflow, text without digits and anything left over after the number. out stays
    // untouched on failure, here as in the range check below.
    if (errno != 0 || end == begin || *end != '\0' || (hex && end == begin + 2)) {
        return false;
    }
    if (value < lo || value > hi) {
        return false;
    }
    out = value;
    return true;
}

bool ParseDouble(const std::string& text, double& out) {
    // Empty text has to go first: strtod would stop at its terminator, which the check below would
    // take for a full parse.
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // strtod also accepts "inf" and "nan", which isfinite turns away.
    if (errno != 0 || *end != '\0' || !std::isfinite(value)) {
        return false;
    }
    out = value;
    return true;
}

// "\xHH" escapes for any byte, "\\" for a backslash.
bool Unescape(const std::string& text, std::string& out, std::string& why) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            out.push_back('\\');
            ++i;
            continue;
        }
        long byte = 0;
        // Both hex digits must be there: "\x41" adds the byte 0x41 and skips 3, the loop's own
        // step making it 4 characters. A "\x4" at the end of the text falls through to the error.
        if (i + 3 < text.size() && text[i + 1] == 'x' &&
            ParseInt("0x" + text.substr(i + 2, 2), 0, 255, byte)) {
            out.push_back(static_cast<char>(byte));
            i += 3;
            continue;
        }
        why = "bad escape (use \\xHH or \\\\)";
        return false;
    }
    // Measured after decoding, so "\xHH" counts as one byte. out already holds the text by now, so
    // a caller must discard it on failure.
    if (out.size() > 127) {
        why = "longer than 127 bytes";
        return false;
    }
    return true;
}

// Y-M-D with fields in the ranges a packed date can hold, or 0xHHHH.
bool ParsePackedDate(const std::string& text, std::uint16_t& out) {
    long raw = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (!ParseInt(text, 0, 0xFFFF, raw)) {
            return false;
        }
        out = static_cast<std::uint16_t>(raw);
        return true;
    }
    std::istringstream in(text);
    std::string y, m, d;
    // The last getline takes the whole rest, so "2019-3-15-7" leaves "15-7" for the day and fails
    // in ParseInt.
    if (!std::getline(in, y, '-') || !std::getline(in, m, '-') || !std::getline(in, d)) {
        return false;
    }
    long year = 0, month = 0, day = 0;
    // These are the widths of the packed fields, not a calendar: 2019-15-31 passes and 2019-16-1
    // does not.
    if (!ParseInt(y, 1980, 2107, year) || !ParseInt(m, 0, 15, month) || !ParseInt(d, 0, 31, day)) {
        return false;
    }
    out = PackDate(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day));
    return true;
}

// "<packed date> HH:MM" with hour and minute 0..255.
bool ParseDateTime(const std::string& text, std::uint16_t& date, std::uint8_t& hour,
                   std::uint8_t& minute) {
    const auto blank = text.find(' ');
    if (blank == std::string::npos) {
        return false;
    }
    const std::string time = TrimBlanks(text.substr(blank + 1));
    const auto colon = time.find(':');
    long h = 0, m = 0;
    if (colon == std::string::npos || !ParseInt(time.substr(0, colon), 0, 255, h) ||
        !ParseInt(time.substr(colon + 1), 0, 255, m)) {
        return false;
    }
    // The date comes after the time checks and is written only if it parses, so on failure none of
    // the three outputs has changed.
    if (!ParsePackedDate(text.substr(0, blank), date)) {
        return false;
    }
    hour = static_cast<std::uint8_t>(h);
    minute = static_cast<std::uint8_t>(m);
    return true;
}

// Takes "Y-M-D HH:MM" and fills six bytes: years since 2000, month, day, 0, hour, minute.
// "2019-3-15 10:20" gives 19, 3, 15, 0, 10, 20. A field may use its whole byte, so years run from
// 2000 to 2255. The 0xHHHH form of packed dates is not accepted here.
bool ParseBoardDate(const std::string& text, std::array<std::uint8_t, 6>& out) {
    const auto blank = text.find(' ');
    if (blank == std::string::npos) {
        return false;
    }
    std::istringstream in(text.substr(0, blank));
    std::string y, mo, d;
    if (!std::getline(in, y, '-') || !std::getline(in, mo, '-') || !std::getline(in, d)) {
        return false;
    }
    const std::string time = TrimBlanks(text.substr(blank + 1));
    const auto colon = time.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    long year = 0, month = 0, day = 0, hour = 0, minute = 0;
    if (!ParseInt(y, 2000, 2255, year) || !ParseInt(mo, 0, 255, month) ||
        !ParseInt(d, 0, 255, day) || !ParseInt(time.substr(0, colon), 0, 255, hour) ||
        !ParseInt(time.substr(colon + 1), 0, 255, minute)) {
        return false;
    }
    out = {static_cast<std::uint8_t>(year - 2000), static_cast<std::uint8_t>(month),
           static_cast<std::uint8_t>(day),         0,
           static_cast<std::uint8_t>(hour),        static_cast<std::uint8_t>(minute)};
    return true;
}

// One to five packed dates, separated by commas. Entries not given become 0 instead of keeping the
// base profile's, and out changes only when the whole list parses.
bool ParseDateList(const std::string& text, std::array<std::uint16_t, 5>& out) {
    const auto parts = SplitCommas(text);
    if (parts.empty() || parts.size() > out.size()) {
        return false;
    }
    std::array<std::uint16_t, 5> dates{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!ParsePackedDate(parts[i], dates[i])) {
            return false;
        }
    }
    out = dates;
    return true;
}

// lo and hi must lie within T, as the cast would cut a larger value without notice. field keeps
// its value on failure.
template <typename T>
bool SetInt(const std::string& value, long lo, long hi, T& field) {
    long v = 0;
    if (!ParseInt(value, lo, hi, v)) {
        return false;
    }
    field = static_cast<T>(v);
    return true;
}

// Applies one key; false with why when the key or its value is not understood.
bool ApplyKey(const std::string& key, const std::string& value, PackProfile& p,
              bool& packVoltageGiven, bool& cellsGiven, std::string& why) {
    using Setter = std::function<bool(const std::string&)>;
    // The setters hold references to this call's p, why and flags, so the table is built anew each
    // time and could not be made static. Only those that use Unescape fill why; for the others the
    // generic message at the end steps in.
    const std::map<std::string, Setter> setters = {
        {"device_name", [&](const std::string& v) { return Unescape(v, p.deviceName, why); }},
        {"battery_code", [&](const std::string& v) { return Unescape(v, p.batteryCode, why); }},
        {"serial_number", [&](const std::string& v) { return Unescape(v, p.serialNumber, why); }},
        {"temperature_c",
         [&](const std::string& v) {
             double c = 0;
             if (!ParseDouble(v, c)) {
                 return false;
             }
             // Tenths of a kelvin with 273.1 as the offset: 25.3 C gives 253 + 2731 = 2984. -273.1
             // C gives 0, and a negative result is refused.
             const double dk = std::round(c * 10.0) + 2731.0;
             if (dk < 0 || dk > 65535) {
                 return false;
             }
             p.temperatureDeciKelvin = static_cast<std::uint16_t>(dk);
             return true;
         }},
        {"temperature_dk",
         [&](const std::string& v) { return SetInt(v, 0, 65535, p.temperatureDeciKelvin); }},
        {"pack_voltage_mv",
         [&](const std::string& v) {
             // Noted so that LoadProfile does not replace the value with the sum of the cells.
             packVoltageGiven = true;
             return SetInt(v, 0, 65535, p.packVoltageMv);
         }},
        {"current_ma", [&](const std::string& v) { return SetInt(v, -32768, 32767, p.currentMa); }},
        {"state_of_health",
         [&](const std::string& v) { return SetInt(v, 0, 255, p.stateOfHealth); }},
        {"state_of_charge",
         [&](const std::string& v) { return SetInt(v, 0, 255, p.stateOfCharge); }},
        {"remaining_mah",
         [&](const std::string& v) { return SetInt(v, 0, 65535, p.remainingCapacityMah); }},
        {"full_charge_mah",
         [&](const std::string& v) { return SetInt(v, 0, 65535, p.fullChargeCapacityMah); }},
        {"cycle_count", [&](const std::string& v) { return SetInt(v, 0, 65535, p.cycleCount); }},
        {"cell_count", [&](const std::string& v) { return SetInt(v, 0, 255, p.cellCount); }},
        {"protection_flags",
         [&](const std::string& v) { return SetInt(v, 0, 255, p.protectionFlags); }},
        {"status_flags", [&](const std::string& v) { return SetInt(v, 0, 255, p.statusFlags); }},
        {"cells",
         [&](const std::string& v) {
             const auto parts = SplitCommas(v);
             if (parts.empty() || parts.size() > p.cellMv.size()) {
                 return false;
             }
             // Starts from zeros, so a short list clears the remaining cells instead of keeping
             // the base's: "4000, 3900" leaves eight at 0 mV. cell_count is a key of its own and
             // does not follow.
             std::array<std::uint16_t, 10> cells{};
             for (std::size_t i = 0; i < parts.size(); ++i) {
                 if (!SetInt(parts[i], 0, 65535, cells[i])) {
                     return false;
                 }
             }
             p.cellMv = cells;
             cellsGiven = true;
             return true;
         }},
        {"board_date", [&](const std::string& v) { return ParseBoardDate(v, p.boardDate); }},
        {"first_uses", [&](const std::string& v) { return ParseDateList(v, p.firstUses); }},
        {"last_uses", [&](const std::string& v) { return ParseDateList(v, p.lastUses); }},
    };

    const std::string intervalPrefix = "charge_interval_";
    // Exactly one character may follow the prefix, so "charge_interval_10" is not matched here and
    // ends as an unknown key below.
    if (key.size() == intervalPrefix.size() + 1 && key.rfind(intervalPrefix, 0) == 0) {
        const char n = key.back();
        if (n < '0' || n > '5') {
            why = "unknown key '" + key + "' (charge_interval_0 .. charge_interval_5)";
            return false;
        }
        const auto parts = SplitCommas(value);
        // Filled aside, so a bad value leaves the profile's record as it was. "61, 2019-4-2 21:10,
        // 2019-4-5 7:40" gives the first record of ExtendedProfile.
        ChargeIntervalRecord r{};
        if (parts.size() != 3 || !SetInt(parts[0], 0, 65535, r.hours) ||
            !ParseDateTime(parts[1], r.startDate, r.startHour, r.startMinute) ||
            !ParseDateTime(parts[2], r.endDate, r.endHour, r.endMinute)) {
            why = "bad value for " + key + " (expected hours, Y-M-D HH:MM, Y-M-D HH:MM)";
            return false;
        }
        p.chargeIntervals[static_cast<std::size_t>(n - '0')] = r;
        return true;
    }

    const auto it = setters.find(key);
    if (it == setters.end()) {
        why = "unknown key '" + key + "'";
        return false;
    }
    if (!it->second(value)) {
        if (why.empty()) {
            why = "bad value for " + key + ": '" + value + "'";
        } else {
            why = "bad value for " + key + ": " + why;
        }
        return false;
    }
    return true;
}

}  // namespace

bool ReadPackFile(const std::string& path, std::string& text, std::string& error) {
    // A pack file is a few dozen short lines; the caps keep a device, a sparse giant or one
    // endless line from being read into memory.
    constexpr userfile::ReadLimits kLimits{1024 * 1024, 4096};
    userfile::ReadOutcome read = userfile::ReadUserFile(path, kLimits);
    if (!read.ok) {
        error = "cannot read pack file '" + path + "': " + read.error;
        return false;
    }
    text = std::move(read.bytes);
    return true;
}

bool LoadProfile(const std::string& nameOrPath, PackProfile& out, std::string& error) {
    // The built-in names are tried before any file, so a file called basic has to be given as
    // "./basic".
    if (nameOrPath == "extended") {
        out = ExtendedProfile();
        return true;
    }
    if (nameOrPath == "basic") {
        out = BasicProfile();
        return true;
    }
    std::string contents;
    if (!ReadPackFile(nameOrPath, contents, error)) {
        error += " (give extended, basic or the path of a .pack file)";
        return false;
    }
    std::istringstream in(contents);
    // Without a base key, the extended profile supplies whatever the file does not set.
    PackProfile p = ExtendedProfile();
    bool anyKey = false;
    bool packVoltageGiven = false;
    bool cellsGiven = false;
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        const std::string text = TrimBlanks(line);
        // '#' starts a comment only at the beginning of a line; further on it belongs to the
        // value.
        if (text.empty() || text[0] == '#') {
            continue;
        }
        const std::string where = nameOrPath + ":" + std::to_string(lineNumber) + ": ";
        // The first '=' splits the line, so a value may hold more of them.
        const auto eq = text.find('=');
        if (eq == std::string::npos) {
            error = where + "expected key = value";
            return false;
        }
        const std::string key = TrimBlanks(text.substr(0, eq));
        const std::string value = TrimBlanks(text.substr(eq + 1));
        if (key == "base") {
            // base replaces the whole profile and would wipe the keys applied before it. It sets
            // anyKey as well, so a second base is refused too.
            if (anyKey) {
                error = where + "base must be the first key";
                return false;
            }
            if (value == "extended") {
                p = ExtendedProfile();
            } else if (value == "basic") {
                p = BasicProfile();
            } else {
                error = where + "base must be extended or basic";
                return false;
            }
            anyKey = true;
            continue;
        }
        anyKey = true;
        std::string why;
        if (!ApplyKey(key, value, p, packVoltageGiven, cellsGiven, why)) {
            error = where + why;
            return false;
        }
    }
    // Left until all lines are read, so the order of cells and pack_voltage_mv does not matter.
    // With only "4000, 3900" given the pack voltage becomes 7900; with neither key the base's
    // voltage stays.
    if (cellsGiven && !packVoltageGiven) {
        p.packVoltageMv = SumOfCells(p.cellMv);
    }
    out = p;
    return true;
}

// Carriage return is among the blanks, so a file with CRLF line ends reads the same. Text of
// blanks only gives an empty string, which LoadProfile skips as an empty line.
std::string TrimBlanks(const std::string& text) {
    const char* blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace bms::sim
