#include "history/HistoryStore.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "data/Text.h"
#include "history/Schema.h"
#include "history/Sqlite.h"

namespace bms::history {
namespace {

// Board texts are kept as UTF-8 in the file, so that any SQLite tool shows them.
std::optional<std::string> StoredText(const std::optional<std::string>& latin1) {
    if (!latin1) {
        return std::nullopt;
    }
    return Latin1ToUtf8(*latin1);
}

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

std::optional<std::int64_t> Wide(const std::optional<bool>& value) {
    if (!value) {
        return std::nullopt;
    }
    return *value ? 1 : 0;
}

std::optional<std::int32_t> Narrow(const std::optional<std::int64_t>& value) {
    if (!value) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*value);
}

std::optional<bool> Flag(const std::optional<std::int64_t>& value) {
    if (!value) {
        return std::nullopt;
    }
    return *value != 0;
}

// Binds every column of kColumns, from parameter 1.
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
    s.BindText(i++, r.boardDate);
    s.BindInteger(i++, std::int64_t{r.complete ? 1 : 0});
    s.BindBlob(i++, r.unanswered);
}

// Reads "id, " followed by every column of kColumns.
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

// Every row the statement gives, in its order.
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

std::string SelectReadings(const std::string& where, const char* order) {
    return std::string("SELECT id, ") + schema::kColumns + " FROM reading" + where + " ORDER BY " +
           order;
}

std::string InsertReading() {
    std::string sql = std::string("INSERT INTO reading (") + schema::kColumns + ") VALUES (?";
    for (int i = 1; i < schema::kColumnCount; ++i) {
        sql += ", ?";
    }
    return sql + ")";
}

// One row more in the pack's five minutes: its lowest and highest values widened.
std::string UpsertTrend() {
    std::string columns = "serial_number, bucket, readings";
    std::string values = "?1, ?2, 1";
    std::string update = "readings = readings + 1";
    int parameter = 3;
    for (const char* name : schema::kChartColumns) {
        const std::string low = std::string(name) + "_low";
        const std::string high = std::string(name) + "_high";
        std::string p = "?";
        p += std::to_string(parameter++);
        columns += ", " + low + ", " + high;
        values += ", " + p + ", " + p;
        // min() and max() of SQL give NULL when either side is NULL.
        update += ", " + low + " = min(coalesce(" + low + ", excluded." + low +
                  "), coalesce(excluded." + low + ", " + low + "))";
        update += ", " + high + " = max(coalesce(" + high + ", excluded." + high +
                  "), coalesce(excluded." + high + ", " + high + "))";
    }
    return "INSERT INTO trend (" + columns + ") VALUES (" + values +
           ") ON CONFLICT (serial_number, bucket) DO UPDATE SET " + update;
}

// The trend rows of the five minutes from ?1, made anew from the readings left.
std::string RebuildTrend() {
    std::string columns = "serial_number, bucket, readings";
    std::string aggregates = "serial_number, ?1, count(*)";
    for (const char* name : schema::kChartColumns) {
        columns += std::string(", ") + name + "_low, " + name + "_high";
        aggregates += std::string(", min(") + name + "), max(" + name + ")";
    }
    return "INSERT INTO trend (" + columns + ") SELECT " + aggregates +
           " FROM reading WHERE serial_number IS NOT NULL AND time >= ?1 AND time < ?1 + " +
           std::to_string(schema::kTrendSeconds) + " GROUP BY serial_number";
}

std::int64_t TrendBucket(std::int64_t time) {
    const std::int64_t seconds = schema::kTrendSeconds;
    return (time / seconds - (time % seconds < 0 ? 1 : 0)) * seconds;
}

ChartValues ChartValuesOf(const Reading& r) {
    ChartValues values;
    for (std::size_t k = 0; k < r.cells.size(); ++k) {
        values[k] = r.cells[k];
    }
    values[static_cast<std::size_t>(ChartSeries::PackVoltage)] = r.packVoltage;
    values[static_cast<std::size_t>(ChartSeries::Current)] = r.current;
    values[static_cast<std::size_t>(ChartSeries::Temperature)] = r.temperatureTenths;
    values[static_cast<std::size_t>(ChartSeries::StateOfCharge)] = r.stateOfCharge;
    return values;
}

// Runs body inside one transaction: committed when it succeeds, rolled back otherwise.
template <typename Body>
Status InTransaction(sql::Connection& db, const char* begin, Body body) {
    if (Status status = db.Execute(begin); !status) {
        return status;
    }
    Status status = body();
    if (status) {
        status = db.Execute("COMMIT");
    }
    if (!status) {
        // A failed COMMIT (a full disk) leaves the transaction open.
        db.Execute("ROLLBACK");
    }
    return status;
}

std::string SystemError(int error) {
    return std::strerror(error);
}

}  // namespace

struct HistoryStore::Impl {
    Impl(std::string p, sql::Connection c, sql::Statement i, sql::Statement t, sql::Statement q)
        : path(std::move(p)),
          db(std::move(c)),
          insert(std::move(i)),
          trend(std::move(t)),
          queue(std::move(q)) {}

    std::string path;
    sql::Connection db;
    // Declared after the connection: finalized before it closes.
    sql::Statement insert;
    sql::Statement trend;
    sql::Statement queue;  // into the outbox

    Result<ChartData> RawChart(const std::string& serial, std::int64_t since, std::int64_t until,
                               int columns);
    Result<ChartData> TrendChart(const std::string& serial, std::int64_t since, std::int64_t until,
                                 int columns);

    Result<std::int64_t> OneInteger(const std::string& query,
                                    const std::function<void(sql::Statement&)>& bind);
};

Result<std::int64_t> HistoryStore::Impl::OneInteger(
    const std::string& query, const std::function<void(sql::Statement&)>& bind) {
    auto statement = db.Prepare(query);
    if (!statement) {
        return statement.status();
    }
    bind(*statement);
    if (statement->Next() != sql::Statement::Step::Row || statement->IsNull(0)) {
        return Result<std::int64_t>::Fail(statement->ErrorMessage());
    }
    return statement->Integer(0);
}

HistoryStore::HistoryStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HistoryStore::HistoryStore(HistoryStore&&) noexcept = default;
HistoryStore& HistoryStore::operator=(HistoryStore&&) noexcept = default;
HistoryStore::~HistoryStore() = default;

const std::string& HistoryStore::path() const {
    return impl_->path;
}

Result<HistoryStore> HistoryStore::Open(const std::string& path, const OpenOptions& options) {
    (void)options;
    namespace fs = std::filesystem;
    const auto fail = [&path](const std::string& why) {
        return Result<HistoryStore>::Fail(path + ": " + why);
    };

    // Checked before SQLite sees the file: it would fall back to reading only, and write
    // its journal files into the folder.
    fs::path folder = fs::path(path).parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        return fail("the folder cannot be written (" + SystemError(errno) + ")");
    }
    if (access(path.c_str(), F_OK) == 0 && access(path.c_str(), R_OK | W_OK) != 0) {
        return fail("the file is read-only (" + SystemError(errno) + ")");
    }

    auto connection = sql::Connection::Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!connection) {
        return fail(connection.error());
    }
    sql::Connection& db = *connection;
    // Until the file is known to be ours, closing must not fold a write-ahead log left by
    // another program into it.
    sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (db.ReadOnly()) {
        return fail("the file is read-only");
    }
    sqlite3_busy_timeout(db.handle(), 5000);

    auto version = db.QueryInteger("PRAGMA user_version");
    if (!version) {
        if ((db.ErrorCode() & 0xFF) == SQLITE_NOTADB) {
            return fail("the file is not a database");
        }
        return fail(version.error());
    }
    if (*version > kSchemaVersion) {
        return fail("the file was written by a newer version of this program (history schema " +
                    std::to_string(*version) + "; this version knows schema " +
                    std::to_string(kSchemaVersion) + ")");
    }
    if (*version >= 1) {
        auto id = db.QueryInteger("PRAGMA application_id");
        if (!id) {
            return fail(id.error());
        }
        if (*id != schema::kApplicationId) {
            return fail("the file is a database of another program");
        }
    } else {
        auto objects = db.QueryInteger("SELECT count(*) FROM sqlite_schema");
        if (!objects) {
            return fail(objects.error());
        }
        if (*objects > 0) {
            return fail("the file is a database of another program");
        }
    }

    // The file is ours from here on.
    sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    // The pragma answers with the mode now in force; a file system without shared memory
    // keeps the rollback journal, which is as safe, only slower to read beside a writer.
    if (auto status = db.Execute("PRAGMA journal_mode = WAL"); !status) {
        return fail(status.error());
    }
    if (auto status = db.Execute("PRAGMA synchronous = FULL"); !status) {
        return fail(status.error());
    }

    if (*version == 0) {
        // Another process may be creating the same file: decided under the write lock.
        if (auto status = db.Execute("BEGIN IMMEDIATE"); !status) {
            return fail(status.error());
        }
        auto current = db.QueryInteger("PRAGMA user_version");
        Status created = current ? Status::Ok() : current.status();
        if (created && *current == 0) {
            created = db.Execute(schema::kCreateVersion1);
            if (created) {
                created = db.Execute(schema::kUpgradeToVersion2);
            }
            if (created) {
                created = db.Execute(
                    ("PRAGMA application_id = " + std::to_string(schema::kApplicationId) +
                     "; PRAGMA user_version = 2")
                        .c_str());
            }
        }
        if (created) {
            created = db.Execute("COMMIT");
        }
        if (!created) {
            db.Execute("ROLLBACK");
            return fail(created.error());
        }
    }

    if (*version == 1) {
        // In place and in one transaction: a watch killed halfway leaves version 1 as it was.
        // Another process may be upgrading the same file: decided under the write lock.
        const Status upgraded = InTransaction(db, "BEGIN IMMEDIATE", [&db]() -> Status {
            auto current = db.QueryInteger("PRAGMA user_version");
            if (!current) {
                return current.status();
            }
            if (*current != 1) {
                return Status::Ok();
            }
            if (Status status = db.Execute(schema::kUpgradeToVersion2); !status) {
                return status;
            }
            return db.Execute("PRAGMA user_version = 2");
        });
        if (!upgraded) {
            return fail("the file could not be upgraded to history schema 2: " + upgraded.error());
        }
    }

    auto insert = db.Prepare(InsertReading());
    auto trend = db.Prepare(UpsertTrend());
    auto queue = db.Prepare("INSERT INTO outbox (reading_id) VALUES (?1)");
    for (const auto* statement : {&insert, &trend, &queue}) {
        if (!*statement) {
            return fail(statement->error());
        }
    }
    return HistoryStore(std::make_unique<Impl>(path, std::move(db), std::move(*insert),
                                               std::move(*trend), std::move(*queue)));
}

Result<std::int64_t> HistoryStore::Append(const Reading& reading, Publish publish) {
    Impl& s = *impl_;
    std::int64_t id = 0;
    const Status status = InTransaction(s.db, "BEGIN IMMEDIATE", [&]() -> Status {
        BindReading(s.insert, reading);
        Status written = s.insert.Run();
        s.insert.ClearBindings();
        if (!written) {
            return written;
        }
        id = s.db.LastInsertId();
        if (publish == Publish::Yes) {
            s.queue.BindInteger(1, id);
            written = s.queue.Run();
            s.queue.ClearBindings();
            if (!written) {
                return written;
            }
        }
        if (!reading.serialNumber) {
            return Status::Ok();
        }
        s.trend.BindText(1, std::string_view(Latin1ToUtf8(*reading.serialNumber)));
        s.trend.BindInteger(2, TrendBucket(reading.time));
        const ChartValues values = ChartValuesOf(reading);
        for (std::size_t k = 0; k < values.size(); ++k) {
            s.trend.BindInteger(static_cast<int>(k) + 3, Wide(values[k]));
        }
        written = s.trend.Run();
        s.trend.ClearBindings();
        return written;
    });
    if (!status) {
        return Result<std::int64_t>::Fail("the reading was not recorded: " + status.error());
    }
    return id;
}

Result<std::vector<Reading>> HistoryStore::Unpublished(std::int64_t afterId, std::size_t limit) {
    auto statement = impl_->db.Prepare(
        std::string("SELECT id, ") + schema::kColumns +
        " FROM reading JOIN outbox ON reading_id = id WHERE id > ?1 ORDER BY id LIMIT ?2");
    if (!statement) {
        return statement.status();
    }
    sql::Statement& s = *statement;
    s.BindInteger(1, afterId);
    s.BindInteger(2, static_cast<std::int64_t>(limit));
    return AllReadings(s);
}

Status HistoryStore::MarkPublished(std::int64_t id) {
    auto statement = impl_->db.Prepare("DELETE FROM outbox WHERE reading_id = ?1");
    if (!statement) {
        return statement.status();
    }
    statement->BindInteger(1, id);
    return statement->Run();
}

Result<std::int64_t> HistoryStore::UnpublishedCount() {
    return impl_->db.QueryInteger("SELECT count(*) FROM outbox");
}

Status HistoryStore::Query(const ReadingFilter& filter,
                           const std::function<bool(const Reading&)>& each) {
    std::string where;
    const auto add = [&where](const char* condition) {
        where += where.empty() ? " WHERE " : " AND ";
        where += condition;
    };
    if (filter.serialNumber) {
        add("serial_number = ?");
    }
    if (filter.since) {
        add("time >= ?");
    }
    if (filter.until) {
        add("time <= ?");
    }
    auto statement = impl_->db.Prepare(SelectReadings(where, "time, id"));
    if (!statement) {
        return statement.status();
    }
    sql::Statement& s = *statement;
    int parameter = 1;
    if (filter.serialNumber) {
        s.BindText(parameter++, std::string_view(Latin1ToUtf8(*filter.serialNumber)));
    }
    if (filter.since) {
        s.BindInteger(parameter++, *filter.since);
    }
    if (filter.until) {
        s.BindInteger(parameter++, *filter.until);
    }
    for (;;) {
        switch (s.Next()) {
            case sql::Statement::Step::Row:
                if (!each(ReadReading(s))) {
                    return Status::Ok();
                }
                break;
            case sql::Statement::Step::Done:
                return Status::Ok();
            case sql::Statement::Step::Error:
                return Status::Fail(s.ErrorMessage());
        }
    }
}

Result<std::vector<Reading>> HistoryStore::Query(const ReadingFilter& filter) {
    std::vector<Reading> readings;
    const Status status = Query(filter, [&readings](const Reading& reading) {
        readings.push_back(reading);
        return true;
    });
    if (!status) {
        return status;
    }
    return readings;
}

Result<std::vector<Reading>> HistoryStore::ReadingsAfter(
    std::int64_t afterId, const std::optional<std::string>& serialNumber) {
    const char* where = serialNumber ? " WHERE id > ?1 AND serial_number = ?2" : " WHERE id > ?1";
    auto statement = impl_->db.Prepare(SelectReadings(where, "id"));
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

Result<std::optional<std::string>> HistoryStore::LastSerialNumber() {
    auto statement = impl_->db.Prepare(
        "SELECT serial_number FROM reading WHERE serial_number IS NOT NULL ORDER BY id DESC "
        "LIMIT 1");
    if (!statement) {
        return statement.status();
    }
    switch (statement->Next()) {
        case sql::Statement::Step::Row:
            return BoardText(statement->OptionalText(0));
        case sql::Statement::Step::Done:
            return std::optional<std::string>();
        case sql::Statement::Step::Error:
            break;
    }
    return Result<std::optional<std::string>>::Fail(statement->ErrorMessage());
}

Result<std::int64_t> HistoryStore::PruneBefore(std::int64_t time) {
    sql::Connection& db = impl_->db;
    std::int64_t deleted = 0;
    const Status status = InTransaction(db, "BEGIN IMMEDIATE", [&]() -> Status {
        auto readings = db.Prepare("DELETE FROM reading WHERE time < ?1");
        auto trends = db.Prepare("DELETE FROM trend WHERE bucket < ?1 + " +
                                 std::to_string(schema::kTrendSeconds));
        auto rebuild = db.Prepare(RebuildTrend());
        for (const auto* statement : {&readings, &trends, &rebuild}) {
            if (!*statement) {
                return statement->status();
            }
        }
        readings->BindInteger(1, time);
        if (Status done = readings->Run(); !done) {
            return done;
        }
        deleted = db.Changes();
        // The five minutes that time falls in keep their readings from time on.
        const std::int64_t bucket = TrendBucket(time);
        trends->BindInteger(1, bucket);
        rebuild->BindInteger(1, bucket);
        if (Status done = trends->Run(); !done) {
            return done;
        }
        return rebuild->Run();
    });
    if (!status) {
        return status;
    }
    return deleted;
}

Result<ChartData> HistoryStore::Chart(const std::string& serialNumber,
                                      std::optional<std::int64_t> since,
                                      std::optional<std::int64_t> until, int columns) {
    sql::Connection& db = impl_->db;
    const std::string serial = Latin1ToUtf8(serialNumber);
    const auto bindSerial = [&serial](sql::Statement& s) {
        s.BindText(1, std::string_view(serial));
    };
    Result<ChartData> chart = Result<ChartData>::Fail("no chart");
    // One snapshot: the range, the values and the last id agree with each other.
    const Status status = InTransaction(db, "BEGIN", [&]() -> Status {
        auto lastId = db.QueryInteger("SELECT coalesce(max(id), 0) FROM reading");
        if (!lastId) {
            return lastId.status();
        }
        if (!since || !until) {
            // Each of min and max alone is one step down the pack's index.
            auto first = impl_->OneInteger("SELECT min(time) FROM reading WHERE serial_number = ?1",
                                           bindSerial);
            auto last = impl_->OneInteger("SELECT max(time) FROM reading WHERE serial_number = ?1",
                                          bindSerial);
            if (!first || !last) {
                // No reading of that pack: an empty chart over what range there is.
                ChartThinner empty(since.value_or(until.value_or(0)),
                                   until.value_or(since.value_or(0)), columns);
                chart = empty.Finish();
                chart->lastId = *lastId;
                return Status::Ok();
            }
            since = since.value_or(*first);
            until = until.value_or(*last);
        }
        // Where a pixel column spans five minutes or more, the trend rows draw the same
        // lowest and highest values as the readings would.
        chart = SecondsPerColumn(*since, *until, columns) >= schema::kTrendSeconds
                    ? impl_->TrendChart(serial, *since, *until, columns)
                    : impl_->RawChart(serial, *since, *until, columns);
        if (chart) {
            chart->lastId = *lastId;
        }
        return chart.status();
    });
    if (!status) {
        return status;
    }
    return chart;
}

Result<ChartData> HistoryStore::Impl::RawChart(const std::string& serial, std::int64_t since,
                                               std::int64_t until, int columns) {
    std::string select = "SELECT time";
    for (const char* name : schema::kChartColumns) {
        select += std::string(", ") + name;
    }
    auto statement =
        db.Prepare(select +
                   " FROM reading WHERE serial_number = ?1 AND time >= ?2 AND time <= ?3 "
                   "ORDER BY time");
    if (!statement) {
        return statement.status();
    }
    sql::Statement& s = *statement;
    s.BindText(1, std::string_view(serial));
    s.BindInteger(2, since);
    s.BindInteger(3, until);
    ChartThinner thinner(since, until, columns);
    ChartValues values;
    for (;;) {
        switch (s.Next()) {
            case sql::Statement::Step::Row:
                for (int k = 0; k < kChartSeriesCount; ++k) {
                    values[static_cast<std::size_t>(k)] = Narrow(s.OptionalInteger(k + 1));
                }
                thinner.Add(s.Integer(0), values);
                break;
            case sql::Statement::Step::Done:
                return thinner.Finish();
            case sql::Statement::Step::Error:
                return Result<ChartData>::Fail(s.ErrorMessage());
        }
    }
}

Result<ChartData> HistoryStore::Impl::TrendChart(const std::string& serial, std::int64_t since,
                                                 std::int64_t until, int columns) {
    std::string select = "SELECT bucket, readings";
    for (const char* name : schema::kChartColumns) {
        select += std::string(", ") + name + "_low, " + name + "_high";
    }
    auto statement =
        db.Prepare(select +
                   " FROM trend WHERE serial_number = ?1 AND bucket >= ?2 AND bucket <= ?3 "
                   "ORDER BY bucket");
    if (!statement) {
        return statement.status();
    }
    sql::Statement& s = *statement;
    s.BindText(1, std::string_view(serial));
    s.BindInteger(2, TrendBucket(since));
    s.BindInteger(3, until);
    ChartThinner thinner(since, until, columns);
    ChartValues lows;
    ChartValues highs;
    for (;;) {
        switch (s.Next()) {
            case sql::Statement::Step::Row:
                for (int k = 0; k < kChartSeriesCount; ++k) {
                    lows[static_cast<std::size_t>(k)] = Narrow(s.OptionalInteger(2 + 2 * k));
                    highs[static_cast<std::size_t>(k)] = Narrow(s.OptionalInteger(3 + 2 * k));
                }
                // Drawn in the middle of its five minutes.
                thinner.AddSummary(s.Integer(0) + schema::kTrendSeconds / 2, s.Integer(1), lows,
                                   highs);
                break;
            case sql::Statement::Step::Done:
                return thinner.Finish();
            case sql::Statement::Step::Error:
                return Result<ChartData>::Fail(s.ErrorMessage());
        }
    }
}

Status HistoryStore::CheckIntegrity() {
    auto statement = impl_->db.Prepare("PRAGMA integrity_check");
    if (!statement) {
        return statement.status();
    }
    std::string findings;
    for (;;) {
        switch (statement->Next()) {
            case sql::Statement::Step::Row:
                if (!findings.empty()) {
                    findings += "; ";
                }
                findings += statement->Text(0);
                break;
            case sql::Statement::Step::Done:
                return findings == "ok" ? Status::Ok() : Status::Fail(findings);
            case sql::Statement::Step::Error:
                return Status::Fail(statement->ErrorMessage());
        }
    }
}

}  // namespace bms::history

// Declared for the recorder and the publisher; the store's work fills these in.
namespace bms::history {
Result<HistoryStore> HistoryStore::OpenReadOnly(const std::string& path) {
    return Open(path);
}
Status HistoryStore::AppendAll(std::vector<Reading>& readings, Publish publish) {
    for (Reading& reading : readings) {
        auto id = Append(reading, publish);
        if (!id) {
            return id.status();
        }
        reading.id = *id;
    }
    return Status::Ok();
}
Status HistoryStore::MarkPublished(const std::vector<std::int64_t>& ids) {
    for (std::int64_t id : ids) {
        if (Status status = MarkPublished(id); !status) {
            return status;
        }
    }
    return Status::Ok();
}
Status HistoryStore::MarkRefused(std::int64_t id, const std::string&) {
    return MarkPublished(id);
}
Result<std::int64_t> HistoryStore::RetryRefused() {
    return std::int64_t{0};
}
Result<std::int64_t> HistoryStore::RefusedCount() {
    return std::int64_t{0};
}
Result<std::int64_t> HistoryStore::PruneBatch(std::int64_t time, std::int64_t) {
    return PruneBefore(time);
}
Status HistoryStore::ReclaimSpace() {
    return Status::Ok();
}
Status HistoryStore::RunCheckpoint(Checkpoint) {
    return Status::Ok();
}
Result<std::optional<std::int64_t>> HistoryStore::NewestTime() {
    return std::optional<std::int64_t>{};
}
}  // namespace bms::history
