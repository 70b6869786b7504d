/*
 * Maps readings to rows of the reading table and back, and builds the SQL for it. Columns are
 * matched by position alone: BindReading and ReadReading walk the order of schema::kColumns, which
 * InsertReading and SelectReadings put into their statements, while ReadFigures follows the list
 * spelled out in SelectFigures. A change to a column order has to be made on both sides. Null in a
 * column stands for a value the reading lacks, in both directions.
 */
#include "history/ReadingRows.h"

#include "data/Text.h"
#include "history/Schema.h"

namespace bms::history::rows {
namespace {

// Keeps three states apart: null stays empty, 0 is false and any other number is true.
std::optional<bool> Flag(const std::optional<std::int64_t>& value) {
    if (!value) {
        return std::nullopt;
    }
    return *value != 0;
}

}  // namespace

// Board texts are kept as UTF-8 in the file, so that any SQLite tool shows them.
std::optional<std::string> StoredText(const std::optional<std::string>& latin1) {
    if (!latin1) {
        return std::nullopt;
    }
    return Latin1ToUtf8(*latin1);
}

// The reverse of StoredText, for texts coming out of the store.
std::optional<std::string> BoardText(const std::optional<std::string>& utf8) {
    if (!utf8) {
        return std::nullopt;
    }
    // A file edited by hand may hold characters past Latin-1; their bytes are kept.
    return Utf8ToLatin1(*utf8).value_or(*utf8);
}

std::optional<std::int64_t> Wide(const std::optional<std::int32_t>& value) {
    if (!value) {
        return std::nullopt;
    }
    return *value;
}

// Stores a missing answer as null and false as 0, so that Flag can tell them apart again.
std::optional<std::int64_t> Wide(const std::optional<bool>& value) {
    if (!value) {
        return std::nullopt;
    }
    return *value ? 1 : 0;
}

// The cast checks no range: the stored number has to fit 32 bits to come back unchanged.
std::optional<std::int32_t> Narrow(const std::optional<std::int64_t>& value) {
    if (!value) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*value);
}

// Parameters count from 1 and result columns from 0, but a select puts id ahead of kColumns, so
// parameter n here and column n in ReadReading are the same field: time is 1 in both. This only
// binds; stepping and resetting the statement are left to the caller.
void BindReading(sql::Statement& s, const Reading& r) {
    int i = 1;
    s.BindInteger(i++, r.time);
    s.BindInteger(i++, std::int64_t{r.utcOffset});
    s.BindText(i++, std::string_view(r.port));
    s.BindText(i++, StoredText(r.serialNumber));
    s.BindText(i++, StoredText(r.deviceName));
    s.BindText(i++, StoredText(r.batteryCode));
    s.BindInteger(i++, Wide(r.extended));
    s.BindInteger(i++, Wide(r.packVoltage));
    s.BindInteger(i++, Wide(r.current));
    s.BindInteger(i++, Wide(r.capacityLeft));
    s.BindInteger(i++, Wide(r.fullChargeCapacity));
    s.BindInteger(i++, Wide(r.stateOfCharge));
    s.BindInteger(i++, Wide(r.stateOfHealth));
    s.BindInteger(i++, Wide(r.temperatureTenths));
    s.BindInteger(i++, Wide(r.cycleCount));
    s.BindInteger(i++, r.maxChargeInterval);
    for (const auto& cell : r.cells) {
        s.BindInteger(i++, Wide(cell));
    }
    s.BindInteger(i++, Wide(r.cellMin));
    s.BindInteger(i++, Wide(r.cellMax));
    s.BindInteger(i++, Wide(r.cellDelta));
    for (const auto& flag : r.flags) {
        s.BindInteger(i++, Wide(flag));
    }
    // Bound as it is, without the Latin-1 conversion of the other board texts; ReadReading takes
    // it back the same way.
    s.BindText(i++, r.boardDate);
    s.BindInteger(i++, std::int64_t{r.complete ? 1 : 0});
    s.BindBlob(i++, r.unanswered);
}

// The statement must stand on a row of a SelectReadings query. Each i++ consumes one column, so
// the order of these lines is the column order.
Reading ReadReading(const sql::Statement& s) {
    Reading r;
    int i = 0;
    r.id = s.Integer(i++);
    r.time = s.Integer(i++);
    r.utcOffset = static_cast<std::int32_t>(s.Integer(i++));
    r.port = s.Text(i++);
    r.serialNumber = BoardText(s.OptionalText(i++));
    r.deviceName = BoardText(s.OptionalText(i++));
    r.batteryCode = BoardText(s.OptionalText(i++));
    r.extended = Flag(s.OptionalInteger(i++));
    r.packVoltage = Narrow(s.OptionalInteger(i++));
    r.current = Narrow(s.OptionalInteger(i++));
    r.capacityLeft = Narrow(s.OptionalInteger(i++));
    r.fullChargeCapacity = Narrow(s.OptionalInteger(i++));
    r.stateOfCharge = Narrow(s.OptionalInteger(i++));
    r.stateOfHealth = Narrow(s.OptionalInteger(i++));
    r.temperatureTenths = Narrow(s.OptionalInteger(i++));
    r.cycleCount = Narrow(s.OptionalInteger(i++));
    r.maxChargeInterval = s.OptionalInteger(i++);
    for (auto& cell : r.cells) {
        cell = Narrow(s.OptionalInteger(i++));
    }
    r.cellMin = Narrow(s.OptionalInteger(i++));
    r.cellMax = Narrow(s.OptionalInteger(i++));
    r.cellDelta = Narrow(s.OptionalInteger(i++));
    for (auto& flag : r.flags) {
        flag = Flag(s.OptionalInteger(i++));
    }
    r.boardDate = s.OptionalText(i++);
    r.complete = s.Integer(i++) != 0;
    const auto unanswered = s.Blob(i++);
    r.unanswered.assign(unanswered.begin(), unanswered.end());
    return r;
}

// Overwrites a struct that the caller reuses from row to row, so a field left unset would keep the
// value of the reading before. The serial number is the exception: its column is stepped over and
// the field left to the caller, as QueryFigures handles it only where it changes.
void ReadFigures(const sql::Statement& s, ReadingFigures& f) {
    int i = 0;
    f.id = s.Integer(i++);
    ++i;  // the serial number
    f.time = s.Integer(i++);
    f.utcOffset = static_cast<std::int32_t>(s.Integer(i++));
    f.current = Narrow(s.OptionalInteger(i++));
    f.capacityLeft = Narrow(s.OptionalInteger(i++));
    f.fullChargeCapacity = Narrow(s.OptionalInteger(i++));
    f.stateOfCharge = Narrow(s.OptionalInteger(i++));
    f.temperatureTenths = Narrow(s.OptionalInteger(i++));
    for (auto& cell : f.cells) {
        cell = Narrow(s.OptionalInteger(i++));
    }
    // The bits are only ever added below, so those of the previous row have to be cleared first.
    f.lampsLit = 0;
    // Flags 7 and 8 are the voltage lamps, read on their own as well.
    for (int k = 0; k < Reading::kFlagCount; ++k) {
        const std::optional<bool> lit = Flag(s.OptionalInteger(i++));
        // Whether the first flag is present stands for the extended status: a stored 0 still
        // counts as extended, only null does not.
        if (k == 0) {
            f.extended = lit.has_value();
        } else if (k == 6) {
            f.overVoltage = lit;
        } else if (k == 7) {
            f.underVoltage = lit;
        }
        // Flags 1 and 7 lit give 0x01 | 0x40 = 0x41. A null flag leaves its bit clear just as an
        // unlit one does.
        if (lit.value_or(false)) {
            f.lampsLit = static_cast<std::uint16_t>(f.lampsLit | (1u << k));
        }
    }
}

// Collects the remaining rows in memory, so a query over a long history needs a LIMIT, as Query's
// pages have. On an error the rows read so far are dropped and only the message is returned. The
// statement is not reset here; Query does that before binding the next page.
Result<std::vector<Reading>> AllReadings(sql::Statement& s) {
    std::vector<Reading> readings;
    for (;;) {
        switch (s.Next()) {
            case sql::Statement::Step::Row:
                readings.push_back(ReadReading(s));
                break;
            case sql::Statement::Step::Done:
                return readings;
            case sql::Statement::Step::Error:
                return Result<std::vector<Reading>>::Fail(s.ErrorMessage());
        }
    }
}

// The where text is appended directly after the table name, so it must begin with a space or be
// empty. The order text comes last and may carry a LIMIT as well, as in "time, id LIMIT ?3".
std::string SelectReadings(const std::string& where, const char* order) {
    return std::string("SELECT id, ") + schema::kColumns + " FROM reading" + where + " ORDER BY " +
           order;
}

// ReadFigures counts through this list: id is column 0, the serial number 1, the cells start at 9
// and the flags at 19.
std::string SelectFigures(const std::string& where, const char* order) {
    return std::string(
               "SELECT id, serial_number, time, utc_offset, current, capacity_left, "
               "full_charge_capacity, state_of_charge, temperature_tenths, "
               "cell1, cell2, cell3, cell4, cell5, cell6, cell7, cell8, cell9, cell10, "
               "flag1, flag2, flag3, flag4, flag5, flag6, flag7, flag8, flag9, flag10 "
               "FROM reading") +
           where + " ORDER BY " + order;
}

std::string InsertReading() {
    std::string sql = std::string("INSERT INTO reading (") + schema::kColumns + ") VALUES (?";
    // The first placeholder is already in the text above, so the loop starts at 1: three columns
    // would give (?, ?, ?).
    for (int i = 1; i < schema::kColumnCount; ++i) {
        sql += ", ?";
    }
    return sql + ")";
}

}  // namespace bms::history::rows
