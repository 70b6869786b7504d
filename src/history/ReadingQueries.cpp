#include "history/ReadingQueries.h"

#include <limits>
#include <string_view>
#include <utility>

#include "data/Text.h"
#include "history/ReadingRows.h"
#include "history/RowCheck.h"
#include "history/Schema.h"

namespace bms::history::queries {

using rows::AllReadings;
using rows::SelectReadings;

namespace {

// Page after page by (time, id), each page read in a statement of its own: a caller that
// takes its time over the readings (a pipe into a pager) holds no read transaction, so the
// write-ahead log can still be checkpointed meanwhile. ?1 and ?2 are the time and id of the
// last reading of the page before, ?3 the rows of a page.
std::string FilterWhere(const ReadingFilter& filter) {
    std::string where = " WHERE time >= ?1 AND (time > ?1 OR id > ?2)";
    if (filter.serialNumber) {
        where += " AND serial_number = ?4";
    }
    if (filter.since) {
        where += " AND time >= ?5";
    }
    if (filter.until) {
        where += " AND time <= ?6";
    }
    return where;
}

constexpr const char* kPageOrder = "time, id LIMIT ?3";

void BindFilter(sql::Statement& s, const ReadingFilter& filter) {
    if (filter.serialNumber) {
        s.BindText(4, std::string_view(Latin1ToUtf8(*filter.serialNumber)));
    }
    if (filter.since) {
        s.BindInteger(5, *filter.since);
    }
    if (filter.until) {
        s.BindInteger(6, *filter.until);
    }
    s.BindInteger(3, HistoryStore::kQueryPageRows);
}

}  // namespace

Status Query(sql::Connection& db, const ReadingFilter& filter,
             const std::function<bool(const Reading&)>& each) {
    auto statement = db.Prepare(SelectReadings(FilterWhere(filter), kPageOrder));
    if (!statement) {
        return statement.status();
    }
    sql::Statement& s = *statement;
    BindFilter(s, filter);
    std::int64_t afterTime = std::numeric_limits<std::int64_t>::min();
    std::int64_t afterId = std::numeric_limits<std::int64_t>::min();
    std::vector<Reading> page;
    for (;;) {
        s.BindInteger(1, afterTime);
        s.BindInteger(2, afterId);
        auto rows = AllReadings(s);
        s.Reset();
        if (!rows) {
            return rows.status();
        }
        page = std::move(*rows);
        for (const Reading& reading : page) {
            if (!each(reading)) {
                return Status::Ok();
            }
        }
        if (page.size() < static_cast<std::size_t>(HistoryStore::kQueryPageRows)) {
            return Status::Ok();
        }
        afterTime = page.back().time;
        afterId = page.back().id;
    }
}

Status QueryFigures(sql::Connection& db, const ReadingFilter& filter,
                    const std::function<bool(const ReadingFigures&)>& each) {
    // With a pack named, every row is that pack's: its serial number is not read at all.
    const bool withSerial = !filter.serialNumber;
    auto statement = db.Prepare(rows::SelectFigures(FilterWhere(filter), kPageOrder, withSerial));
    if (!statement) {
        return statement.status();
    }
    sql::Statement& s = *statement;
    BindFilter(s, filter);
    ReadingFigures figures;
    figures.serialNumber = filter.serialNumber;
    // The serial number as the file holds it: readings of one pack come in long runs, so it
    // is compared without a copy and turned into Latin-1 only where it changes.
    std::string storedSerial;
    bool first = true;
    std::int64_t afterTime = std::numeric_limits<std::int64_t>::min();
    std::int64_t afterId = std::numeric_limits<std::int64_t>::min();
    for (;;) {
        s.BindInteger(1, afterTime);
        s.BindInteger(2, afterId);
        std::int64_t rows = 0;
        // The figures are handed while the page is read: the caller is expected to be quick.
        for (;;) {
            const sql::Statement::Step step = s.Next();
            if (step == sql::Statement::Step::Done) {
                break;
            }
            if (step == sql::Statement::Step::Error) {
                const std::string message = s.ErrorMessage();
                s.Reset();
                return Status::Fail(message);
            }
            ++rows;
            if (std::string problem = rows::FiguresProblem(s); !problem.empty()) {
                const std::int64_t id = s.Integer(0);
                s.Reset();
                return Status::Fail(rows::UnreadableRow(id, problem));
            }
            rows::ReadFigures(s, figures);
            if (withSerial) {
                const bool isNull = s.IsNull(rows::kFiguresSerial);
                const std::string_view serial = s.TextView(rows::kFiguresSerial);
                if (first || isNull != !figures.serialNumber ||
                    (!isNull && serial != storedSerial)) {
                    first = false;
                    if (isNull) {
                        figures.serialNumber.reset();
                    } else {
                        storedSerial.assign(serial);
                        figures.serialNumber = rows::BoardText(storedSerial);
                    }
                }
            }
            if (!each(figures)) {
                s.Reset();
                return Status::Ok();
            }
        }
        s.Reset();
        if (rows < HistoryStore::kQueryPageRows) {
            return Status::Ok();
        }
        afterTime = figures.time;
        afterId = figures.id;
    }
}

namespace {

// "SELECT what FROM reading WHERE ..." over the filter's pack and times, its parameters bound
// as FilterWhere's are.
Result<sql::Statement> CountStatement(sql::Connection& db, const ReadingFilter& filter,
                                      const char* what, const char* tail) {
    std::string sql = std::string("SELECT ") + what + " FROM reading WHERE serial_number " +
                      (filter.serialNumber ? "= ?4" : "IS NOT NULL");
    if (filter.since) {
        sql += " AND time >= ?5";
    }
    if (filter.until) {
        sql += " AND time <= ?6";
    }
    auto statement = db.Prepare(sql + tail);
    if (!statement) {
        return statement.status();
    }
    if (filter.serialNumber) {
        statement->BindText(4, std::string_view(Latin1ToUtf8(*filter.serialNumber)));
    }
    if (filter.since) {
        statement->BindInteger(5, *filter.since);
    }
    if (filter.until) {
        statement->BindInteger(6, *filter.until);
    }
    return statement;
}

}  // namespace

Result<std::vector<PackCount>> CountReadingsByPack(sql::Connection& db,
                                                   const ReadingFilter& filter) {
    auto statement =
        CountStatement(db, filter, "serial_number, count(*)", " GROUP BY serial_number");
    if (!statement) {
        return statement.status();
    }
    std::vector<PackCount> packs;
    for (;;) {
        switch (statement->Next()) {
            case sql::Statement::Step::Row:
                packs.push_back(
                    {*rows::BoardText(statement->OptionalText(0)), statement->Integer(1)});
                break;
            case sql::Statement::Step::Done:
                return packs;
            case sql::Statement::Step::Error:
                return Result<std::vector<PackCount>>::Fail(statement->ErrorMessage());
        }
    }
}

Result<std::vector<Reading>> ReadingsAfter(sql::Connection& db, std::int64_t afterId,
                                           const std::optional<std::string>& serialNumber) {
    const char* where = serialNumber ? " WHERE id > ?1 AND serial_number = ?2" : " WHERE id > ?1";
    auto statement = db.Prepare(SelectReadings(where, "id"));
    if (!statement) {
        return statement.status();
    }
    sql::Statement& s = *statement;
    s.BindInteger(1, afterId);
    if (serialNumber) {
        s.BindText(2, std::string_view(Latin1ToUtf8(*serialNumber)));
    }
    return AllReadings(s);
}

Result<std::optional<std::string>> LastSerialNumber(sql::Connection& db) {
    auto statement = db.Prepare(
        "SELECT serial_number FROM reading WHERE serial_number IS NOT NULL ORDER BY id DESC "
        "LIMIT 1");
    if (!statement) {
        return statement.status();
    }
    switch (statement->Next()) {
        case sql::Statement::Step::Row:
            return rows::BoardText(statement->OptionalText(0));
        case sql::Statement::Step::Done:
            return std::optional<std::string>();
        case sql::Statement::Step::Error:
            break;
    }
    return Result<std::optional<std::string>>::Fail(statement->ErrorMessage());
}

Result<std::optional<Reading>> LatestReading(sql::Connection& db, const std::string& serialNumber) {
    const std::string serial = Latin1ToUtf8(serialNumber);
    // The pack shown is nearly always among the last recorded: a walk back from the newest
    // id finds it at once. Only a pack not seen for long is looked up through its index.
    constexpr std::int64_t kRecentIds = 100000;
    const std::string recent = std::string("SELECT id, ") + schema::kColumns +
                               " FROM reading WHERE id > (SELECT coalesce(max(id), 0) FROM "
                               "reading) - " +
                               std::to_string(kRecentIds) +
                               " AND +serial_number = ?1 ORDER BY id DESC LIMIT 1";
    const std::string any = std::string("SELECT id, ") + schema::kColumns +
                            " FROM reading WHERE id = (SELECT max(id) FROM reading WHERE "
                            "serial_number = ?1)";
    for (const std::string* query : {&recent, &any}) {
        auto statement = db.Prepare(*query);
        if (!statement) {
            return statement.status();
        }
        statement->BindText(1, std::string_view(serial));
        auto rows = AllReadings(*statement);
        if (!rows) {
            return rows.status();
        }
        if (!rows->empty()) {
            return std::optional<Reading>(std::move(rows->front()));
        }
    }
    return std::optional<Reading>();
}

}  // namespace bms::history::queries
