#pragma once

// What a reading can hold, and a reading's row checked against it before it is believed: a
// history from anyone may hold values no board gave and no recording wrote (a number past 32
// bits where the reading holds 32, a time no calendar shows, a text of megabytes).

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "history/Sqlite.h"

namespace bms::history::rows {

// A board's texts are at most 127 characters long.
inline constexpr std::size_t kMaxBoardTextCharacters = 127;
// A port is a path.
inline constexpr std::size_t kMaxPortBytes = PATH_MAX - 1;
// Times a reading may have: 1900-01-01 to 9999-12-31 UTC, as ISO times are read and written.
inline constexpr std::int64_t kEarliestTime = -2208988800;
inline constexpr std::int64_t kLatestTime = 253402300799;
// Seconds east of UTC: less than a day either way.
inline constexpr std::int64_t kMaxUtcOffset = 86399;
// Far more command codes than a read cycle sends.
inline constexpr std::size_t kMaxUnansweredCodes = 255;

// The next character of strict UTF-8 text from at, which moves past it: none for a byte
// that does not start one, a truncated or overlong form, a surrogate or a value past U+10FFFF.
std::optional<std::uint32_t> NextUtf8(std::string_view text, std::size_t& at);
// How many characters the text holds, none when it is not strict UTF-8.
std::optional<std::size_t> Utf8Characters(std::string_view text);

// Why the row the statement stands on (id and the columns of schema::kColumns, as
// SelectReadings reads them) is no reading, "column time: ..."; empty when it is one.
std::string RowProblem(const sql::Statement& s);
// The same for the columns SelectFigures reads (texts aside: it reads none but the serial
// number).
std::string FiguresProblem(const sql::Statement& s);

}  // namespace bms::history::rows
