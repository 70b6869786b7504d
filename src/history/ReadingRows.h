#pragma once

// A reading as a row of the reading table: the values bound to a statement over
// schema::kColumns and read back from one. Board texts are UTF-8 in the file, Latin-1 in a
// reading; flags are 0 and 1; a missing value is NULL.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/Reading.h"
#include "history/Result.h"
#include "history/Sqlite.h"

namespace bms::history::rows {

std::optional<std::string> BoardText(const std::optional<std::string>& utf8);
std::optional<std::int64_t> Wide(const std::optional<std::int32_t>& value);
std::optional<std::int64_t> Wide(const std::optional<bool>& value);
std::optional<std::int32_t> Narrow(const std::optional<std::int64_t>& value);

// Binds every column of kColumns, from parameter 1.
void BindReading(sql::Statement& s, const Reading& r);
// Reads "id, " followed by every column of kColumns.
Reading ReadReading(const sql::Statement& s);
// Every row the statement gives, in its order.
Result<std::vector<Reading>> AllReadings(sql::Statement& s);

// "SELECT id, " and kColumns from reading, then where (empty or starting with a space) and
// the order.
std::string SelectReadings(const std::string& where, const char* order);
// Every column of kColumns, as parameters 1 to kColumnCount.
std::string InsertReading();

}  // namespace bms::history::rows
