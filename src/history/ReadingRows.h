#pragma once

// A reading as a row of the reading table: the values bound to a statement over
// schema::kColumns and read back from one. Board texts are UTF-8 in the file, Latin-1 in a
// reading; flags are 0 and 1; a missing value is NULL.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/Reading.h"
#include "history/ReadingFigures.h"
#include "history/Result.h"
#include "history/Sqlite.h"

namespace bms::history::rows {

// A board text as the file keeps it (UTF-8), and back as the reading holds it (Latin-1).
std::optional<std::string> StoredText(const std::optional<std::string>& latin1);
std::optional<std::string> BoardText(const std::optional<std::string>& utf8);
std::optional<std::int64_t> Wide(const std::optional<std::int32_t>& value);
std::optional<std::int64_t> Wide(const std::optional<bool>& value);
std::optional<std::int32_t> Narrow(const std::optional<std::int64_t>& value);

// Binds every column of kColumns, from parameter 1.
void BindReading(sql::Statement& s, const Reading& r);
// Reads "id, " followed by every column of kColumns.
Reading ReadReading(const sql::Statement& s);
// The reason a row of the reading table with that id and problem (RowCheck.h) is refused.
std::string UnreadableRow(std::int64_t id, const std::string& problem);
// Every row the statement gives, in its order; a row that is no reading (RowCheck.h) fails.
Result<std::vector<Reading>> AllReadings(sql::Statement& s);

// Reads the columns SelectFigures names, but the serial number (the last column, kFiguresSerial,
// when asked for): the caller turns that into Latin-1 only where it changes.
void ReadFigures(const sql::Statement& s, ReadingFigures& f);
inline constexpr int kFiguresSerial = 29;

// "SELECT id, " and kColumns from reading, then where (empty or starting with a space) and
// the order.
std::string SelectReadings(const std::string& where, const char* order);
// "SELECT id, " and the columns of ReadingFigures from reading, the serial number last when
// withSerial, then where and the order.
std::string SelectFigures(const std::string& where, const char* order, bool withSerial);
// Every column of kColumns, as parameters 1 to kColumnCount.
std::string InsertReading();

}  // namespace bms::history::rows
