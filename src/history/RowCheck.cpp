/*
 * Checks a row of the reading table before it is taken as a reading, since an SQLite column can
 * hold values of another type than declared. Each check gives an empty string when nothing is
 * wrong, otherwise a short reason; the row functions put the column's name before it and stop at
 * the first problem. The full row and the shorter row of figures both find their columns by
 * position, so the SELECT lists must keep the same order. A strict UTF-8 decoder serves the checks
 * of board texts.
 */
#include "history/RowCheck.h"

#include <limits>

#include "history/Reading.h"

namespace bms::history::rows {
namespace {

using Kind = sql::Statement::Kind;

std::string IntegerProblem(const sql::Statement& s, int column, std::int64_t low, std::int64_t high,
                           bool nullable) {
    // The kind is asked before the value is read, because SQLite converts on reading: a text such
    // as "abc" would come out as 0 and pass as a number.
    const Kind kind = s.KindOf(column);
    if (kind == Kind::Null) {
        return nullable ? std::string() : "empty";
    }
    if (kind != Kind::Integer) {
        return "not a whole number";
    }
    const std::int64_t value = s.Integer(column);
    // Both limits are themselves allowed values.
    if (value < low || value > high) {
        return std::to_string(value) + " is out of range";
    }
    return {};
}

// NULL passes, but a number such as 2147483648, one past the 32-bit maximum, is refused and not
// cut down.
std::string Int32Problem(const sql::Statement& s, int column) {
    return IntegerProblem(s, column, std::numeric_limits<std::int32_t>::min(),
                          std::numeric_limits<std::int32_t>::max(), true);
}

std::string FlagProblem(const sql::Statement& s, int column, bool nullable = true) {
    return IntegerProblem(s, column, 0, 1, nullable);
}

std::string BoardTextProblem(const sql::Statement& s, int column) {
    const Kind kind = s.KindOf(column);
    if (kind == Kind::Null) {
        return {};
    }
    if (kind != Kind::Text) {
        return "not a text";
    }
    const std::string_view text = s.TextView(column);
    const auto characters = Utf8Characters(text);
    // A zero byte is valid UTF-8 and gets through the decoder, so it has to be looked for
    // separately.
    if (!characters || text.find('\0') != std::string_view::npos) {
        return "not UTF-8 text";
    }
    // Counted in characters because the reading holds Latin-1: an é takes two bytes in the file
    // but one in the reading.
    if (*characters > kMaxBoardTextCharacters) {
        return "longer than a board's " + std::to_string(kMaxBoardTextCharacters) + " characters";
    }
    return {};
}

// A port is required, since NULL is not a text either. Unlike a board text it is measured in
// bytes, and its encoding is not checked.
std::string PortProblem(const sql::Statement& s, int column) {
    if (s.KindOf(column) != Kind::Text) {
        return "not a text";
    }
    const std::string_view text = s.TextView(column);
    if (text.find('\0') != std::string_view::npos) {
        return "holds a zero byte";
    }
    if (text.size() > kMaxPortBytes) {
        return "longer than a path (" + std::to_string(kMaxPortBytes) + " bytes)";
    }
    return {};
}

// Relies on utc_offset coming right after time in both row layouts. Neither may be NULL, and the
// reason already names the column.
std::string TimeProblem(const sql::Statement& s, int timeColumn) {
    if (std::string p = IntegerProblem(s, timeColumn, kEarliestTime, kLatestTime, false);
        !p.empty()) {
        return "column time: " + p;
    }
    if (std::string p = IntegerProblem(s, timeColumn + 1, -kMaxUtcOffset, kMaxUtcOffset, false);
        !p.empty()) {
        return "column utc_offset: " + p;
    }
    return {};
}

}  // namespace

// Decodes the character at position at, which must be inside the text, and moves at past it; on
// failure at stays put. The bytes C3 A9 give (3 << 6) | 0x29 = 0xE9 and move at by 2.
std::optional<std::uint32_t> NextUtf8(std::string_view text, std::size_t& at) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t least = 0;
    // C0 and C1 could only begin overlong forms, and F5 and above only codes past 0x10FFFF. They
    // end in the last branch, as does a continuation byte with no lead before it.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        least = 0x10000;
    } else {
        return std::nullopt;
    }
    // Makes sure the whole sequence is there, so the loop below does not read past the end of a
    // text cut off in mid-character.
    if (text.size() - at < length) {
        return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned next = byte(at + k);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        code = (code << 6) | (next & 0x3F);
    }
    // The lead byte alone does not rule out every bad form. E0 80 80 decodes to 0, below the least
    // of 0x800; F4 90 80 80 gives 0x110000, past the last code; and D800 to DFFF are surrogates,
    // which UTF-8 does not allow.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return std::nullopt;
    }
    at += length;
    return code;
}

// An empty text gives 0, which is a success, so callers must test the optional and not the number.
std::optional<std::size_t> Utf8Characters(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count) {
        if (!NextUtf8(text, at)) {
            return std::nullopt;
        }
    }
    return count;
}

std::string RowProblem(const sql::Statement& s) {
    // Columns as SelectReadings reads them: id, then schema::kColumns in order.
    static constexpr const char* kNames[] = {"id",
                                             "time",
                                             "utc_offset",
                                             "port",
                                             "serial_number",
                                             "device_name",
                                             "battery_code",
                                             "extended",
                                             "pack_voltage",
                                             "current",
                                             "capacity_left",
                                             "full_charge_capacity",
                                             "state_of_charge",
                                             "state_of_health",
                                             "temperature_tenths",
                                             "cycle_count",
                                             "max_charge_interval",
                                             "cell1",
                                             "cell2",
                                             "cell3",
                                             "cell4",
                                             "cell5",
                                             "cell6",
                                             "cell7",
                                             "cell8",
                                             "cell9",
                                             "cell10",
                                             "cell_min",
                                             "cell_max",
                                             "cell_delta",
                                             "flag1",
                                             "flag2",
                                             "flag3",
                                             "flag4",
                                             "flag5",
                                             "flag6",
                                             "flag7",
                                             "flag8",
                                             "flag9",
                                             "flag10",
                                             "board_date",
                                             "complete",
                                             "unanswered"};
    // Time and offset are done here, so the loop below starts at column 3. The id in column 0 is
    // not checked.
    if (std::string p = TimeProblem(s, 1); !p.empty()) {
        return p;
    }
    // The numbers are positions in kNames: 4 to 6 are the serial number, device name and battery
    // code, 40 the board date, 30 to 39 the flags. A column put in between shifts those after it,
    // and one not named here is checked as a 32-bit number that may be NULL.
    const auto check = [&s](int column) -> std::string {
        if (column == 3) {
            return PortProblem(s, column);
        }
        if ((column >= 4 && column <= 6) || column == 40) {
            return BoardTextProblem(s, column);
        }
        if (column == 7 || (column >= 30 && column <= 39)) {
            return FlagProblem(s, column);
        }
        // max_charge_interval may use all 64 bits, so only its type can be refused.
        if (column == 16) {
            return IntegerProblem(s, column, std::numeric_limits<std::int64_t>::min(),
                                  std::numeric_limits<std::int64_t>::max(), true);
        }
        // complete is the one flag in this row that may not be NULL.
        if (column == 41) {
            return FlagProblem(s, column, false);
        }
        // Each code is one byte, so the blob's size is the number of codes.
        if (column == 42) {
            if (s.KindOf(column) != Kind::Blob && s.KindOf(column) != Kind::Null) {
                return "not command codes";
            }
            return s.Blob(column).size() > kMaxUnansweredCodes ? "too many command codes"
                                                               : std::string();
        }
        return Int32Problem(s, column);
    };
    for (int column = 3; column < static_cast<int>(std::size(kNames)); ++column) {
        if (std::string p = check(column); !p.empty()) {
            return std::string("column ") + kNames[column] + ": " + p;
        }
    }
    return {};
}

std::string FiguresProblem(const sql::Statement& s) {
    // Columns as SelectFigures reads them: id, time, utc_offset, extended, then whole numbers
    // of 32 bits and, from column 19, the ten flags (the serial number, when asked for, last).
    if (std::string p = TimeProblem(s, 1); !p.empty()) {
        return p;
    }
    if (std::string p = FlagProblem(s, 3); !p.empty()) {
        return "column extended: " + p;
    }
    static constexpr const char* kNames[] = {"current", "capacity_left", "full_charge_capacity",
                                             "state_of_charge", "temperature_tenths"};
    // Ends before column 29, the serial number, because the row has it only when asked for.
    for (int column = 4; column < 29; ++column) {
        std::string p = column < 19 ? Int32Problem(s, column) : FlagProblem(s, column);
        if (!p.empty()) {
            // Turns the position back into a name: column 9 is cell1 and 18 is cell10, column 19
            // is flag1 and 28 is flag10.
            const std::string name = column < 9    ? kNames[column - 4]
                                     : column < 19 ? "cell" + std::to_string(column - 8)
                                                   : "flag" + std::to_string(column - 18);
            return "column " + name + ": " + p;
        }
    }
    return {};
}

}  // namespace bms::history::rows
