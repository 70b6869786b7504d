#include "history/HistoryStore.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <utility>

#include "data/Text.h"
#include "history/DiskSpace.h"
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
    Impl(std::string p, sql::Connection c, int busy)
        : path(std::move(p)), db(std::move(c)), busyTimeoutMs(busy) {}

    std::string path;
    sql::Connection db;
    int busyTimeoutMs;
    // Declared after the connection: finalized before it closes. None in a read-only store.
    std::optional<sql::Statement> insert;
    std::optional<sql::Statement> trend;
    std::optional<sql::Statement> queue;  // into the outbox

    bool Writable() const { return insert.has_value(); }
    Status RefuseWrite() const {
        return Status::Fail(path + ": the history was opened to be read only");
    }
    // One reading into the open transaction; its id.
    Result<std::int64_t> Insert(const Reading& reading, Publish publish);
    // Inside a transaction: the readings leave the outbox.
    Status DeleteFromOutbox(const std::vector<std::int64_t>& ids);

    // Feed the thinner one pack's readings in [since, until], or its summaries of the
    // buckets from firstBucket to lastBucket.
    Status RawChart(const std::string& serial, std::int64_t since, std::int64_t until,
                    ChartThinner& thinner);
    Status TrendChart(const std::string& serial, std::int64_t firstBucket, std::int64_t lastBucket,
                      ChartThinner& thinner);

    Result<std::int64_t> OneInteger(const std::string& query,
                                    const std::function<void(sql::Statement&)>& bind);
    Result<std::optional<std::int64_t>> OptionalInteger(const char* query);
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

Result<std::optional<std::int64_t>> HistoryStore::Impl::OptionalInteger(const char* query) {
    auto statement = db.Prepare(query);
    if (!statement) {
        return statement.status();
    }
    switch (statement->Next()) {
        case sql::Statement::Step::Row:
            return statement->OptionalInteger(0);
        case sql::Statement::Step::Done:
            return std::optional<std::int64_t>();
        case sql::Statement::Step::Error:
            break;
    }
    return Result<std::optional<std::int64_t>>::Fail(statement->ErrorMessage());
}

HistoryStore::HistoryStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HistoryStore::HistoryStore(HistoryStore&&) noexcept = default;
HistoryStore& HistoryStore::operator=(HistoryStore&&) noexcept = default;
HistoryStore::~HistoryStore() = default;

const std::string& HistoryStore::path() const {
    return impl_->path;
}

namespace {

// The history schema of a file SQLite has opened: the version, once it is known to be one we
// can read and to be ours; 0 for an empty database.
Result<std::int64_t> HistoryVersion(sql::Connection& db) {
    auto version = db.QueryInteger("PRAGMA user_version");
    if (!version) {
        if ((db.ErrorCode() & 0xFF) == SQLITE_NOTADB) {
            return Result<std::int64_t>::Fail("the file is not a database");
        }
        return version;
    }
    if (*version > HistoryStore::kSchemaVersion) {
        return Result<std::int64_t>::Fail(
            "the file was written by a newer version of this program (history schema " +
            std::to_string(*version) + "; this version knows schema " +
            std::to_string(HistoryStore::kSchemaVersion) + ")");
    }
    if (*version >= 1) {
        auto id = db.QueryInteger("PRAGMA application_id");
        if (!id) {
            return id;
        }
        if (*id != schema::kApplicationId) {
            return Result<std::int64_t>::Fail("the file is a database of another program");
        }
        return version;
    }
    auto objects = db.QueryInteger("SELECT count(*) FROM sqlite_schema");
    if (!objects) {
        return objects;
    }
    if (*objects > 0) {
        return Result<std::int64_t>::Fail("the file is a database of another program");
    }
    return std::int64_t{0};
}

// The steps from each version to ours, run together in one transaction.
Status Upgrade(sql::Connection& db, std::int64_t from) {
    if (from < 2) {
        if (Status status = db.Execute(schema::kUpgradeToVersion2); !status) {
            return status;
        }
    }
    if (from < 3) {
        if (Status status = db.Execute(schema::kUpgradeToVersion3); !status) {
            return status;
        }
    }
    return db.Execute(
        ("PRAGMA user_version = " + std::to_string(HistoryStore::kSchemaVersion)).c_str());
}

std::string FolderOf(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// A file system whose processes do not share one host's memory and locks.
Status CheckLocalFileSystem(const std::string& path, const OpenOptions& options) {
    if (options.allowNetworkFileSystem) {
        return Status::Ok();
    }
    if (const auto network = NetworkFileSystemOf(FolderOf(path))) {
        return Status::Fail(
            "the file is on a network file system (" + *network +
            "): its write-ahead log needs every program that opens the file to run on the same "
            "computer, so two computers would damage it. Keep the history on a local disk, or "
            "name it with --history-on-network-fs if only this computer ever opens it");
    }
    return Status::Ok();
}

}  // namespace

Result<HistoryStore> HistoryStore::Open(const std::string& path, const OpenOptions& options) {
    const auto fail = [&path](const std::string& why) {
        return Result<HistoryStore>::Fail(path + ": " + why);
    };

    // Checked before SQLite sees the file: it would fall back to reading only, and write
    // its journal files into the folder.
    const std::string folder = FolderOf(path);
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        return fail("the folder cannot be written (" + SystemError(errno) + ")");
    }
    if (access(path.c_str(), F_OK) == 0 && access(path.c_str(), R_OK | W_OK) != 0) {
        return fail("the file is read-only (" + SystemError(errno) + ")");
    }
    if (Status local = CheckLocalFileSystem(path, options); !local) {
        return fail(local.error());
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
    sqlite3_busy_timeout(db.handle(), std::max(0, options.busyTimeoutMs));

    auto version = HistoryVersion(db);
    if (!version) {
        return fail(version.error());
    }

    // The file is ours from here on.
    sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    if (*version == 0) {
        // Only a file without tables can still take it; pruning gives pages back with it.
        if (auto status = db.Execute("PRAGMA auto_vacuum = INCREMENTAL"); !status) {
            return fail(status.error());
        }
    }
    // The pragma answers with the mode now in force; a file system without shared memory
    // keeps the rollback journal, which is as safe, only slower to read beside a writer.
    if (auto status = db.Execute("PRAGMA journal_mode = WAL"); !status) {
        return fail(status.error());
    }
    // After a burst (pruning, a backlog) the log is cut back to this size at its next reset.
    if (auto status = db.Execute("PRAGMA journal_size_limit = 67108864"); !status) {
        return fail(status.error());
    }
    if (auto status = db.Execute("PRAGMA synchronous = FULL"); !status) {
        return fail(status.error());
    }

    if (*version < kSchemaVersion) {
        // In place and in one transaction: a watch killed halfway leaves the file as it was.
        // Another process may be creating or upgrading the same file: decided under the
        // write lock.
        const Status upgraded = InTransaction(db, "BEGIN IMMEDIATE", [&db]() -> Status {
            auto current = db.QueryInteger("PRAGMA user_version");
            if (!current) {
                return current.status();
            }
            if (*current == 0) {
                if (Status status = db.Execute(schema::kCreateVersion1); !status) {
                    return status;
                }
                if (Status status = db.Execute(
                        ("PRAGMA application_id = " + std::to_string(schema::kApplicationId))
                            .c_str());
                    !status) {
                    return status;
                }
                return Upgrade(db, 1);
            }
            return *current < kSchemaVersion ? Upgrade(db, *current) : Status::Ok();
        });
        if (!upgraded) {
            if (*version == 0) {
                return fail(upgraded.error());
            }
            return fail("the file could not be upgraded to history schema " +
                        std::to_string(kSchemaVersion) + ": " + upgraded.error());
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
    auto impl = std::make_unique<Impl>(path, std::move(db), options.busyTimeoutMs);
    impl->insert = std::move(*insert);
    impl->trend = std::move(*trend);
    impl->queue = std::move(*queue);
    return HistoryStore(std::move(impl));
}

namespace {

// Whether the file's header says write-ahead mode (its read and write versions both 2).
bool InWriteAheadMode(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char header[20] = {};
    return file.read(header, sizeof header) && header[18] == 2 && header[19] == 2;
}

std::string ReadOnlyRefusal(const std::string& path) {
    return "the file cannot be read by a user who cannot write it while no program has it "
           "open: SQLite would have to make its shared-memory file (" +
           std::filesystem::path(path).filename().string() +
           "-shm) beside it, and where it can, that file then keeps the file's owner from "
           "recording. Read it as its owner (with sudo for a service's file), while a program "
           "that records into it runs, or from a copy";
}

}  // namespace

Result<HistoryStore> HistoryStore::OpenReadOnly(const std::string& path,
                                                const OpenOptions& options) {
    const auto fail = [&path](const std::string& why) {
        return Result<HistoryStore>::Fail(path + ": " + why);
    };
    if (access(path.c_str(), F_OK) != 0) {
        return fail("there is no such file");
    }
    if (access(path.c_str(), R_OK) != 0) {
        return fail("the file cannot be read (" + SystemError(errno) + ")");
    }
    if (Status local = CheckLocalFileSystem(path, options); !local) {
        return fail(local.error());
    }
    // A file in write-ahead mode is read through its -shm file, there while a program has the
    // file open. Without it SQLite makes one (and an empty log), owned by whoever reads:
    // harmless for the owner and for root (SQLite gives them to the file's owner), but a -shm
    // file of another user, readable only, makes every later write to the file fail.
    if (access(path.c_str(), W_OK) != 0 && access((path + "-shm").c_str(), F_OK) != 0 &&
        InWriteAheadMode(path)) {
        return fail(ReadOnlyRefusal(path));
    }
    auto connection = sql::Connection::Open(path, SQLITE_OPEN_READONLY);
    if (!connection) {
        return fail(connection.error());
    }
    sql::Connection& db = *connection;
    sqlite3_busy_timeout(db.handle(), std::max(0, options.busyTimeoutMs));
    auto version = HistoryVersion(db);
    if (!version) {
        const int code = db.ErrorCode() & 0xFF;
        if (code == SQLITE_READONLY || code == SQLITE_CANTOPEN) {
            // The last program closed the file between the look and the open.
            return fail(ReadOnlyRefusal(path) + " (" + version.error() + ")");
        }
        return fail(version.error());
    }
    if (*version == 0) {
        return fail("the file holds no history");
    }
    return HistoryStore(std::make_unique<Impl>(path, std::move(db), options.busyTimeoutMs));
}

Result<std::int64_t> HistoryStore::Impl::Insert(const Reading& reading, Publish publish) {
    BindReading(*insert, reading);
    Status written = insert->Run();
    insert->ClearBindings();
    if (!written) {
        return written;
    }
    const std::int64_t id = db.LastInsertId();
    if (publish == Publish::Yes) {
        queue->BindInteger(1, id);
        written = queue->Run();
        queue->ClearBindings();
        if (!written) {
            return written;
        }
    }
    if (!reading.serialNumber) {
        return id;
    }
    trend->BindText(1, std::string_view(Latin1ToUtf8(*reading.serialNumber)));
    trend->BindInteger(2, TrendBucket(reading.time));
    const ChartValues values = ChartValuesOf(reading);
    for (std::size_t k = 0; k < values.size(); ++k) {
        trend->BindInteger(static_cast<int>(k) + 3, Wide(values[k]));
    }
    written = trend->Run();
    trend->ClearBindings();
    if (!written) {
        return written;
    }
    return id;
}

Result<std::int64_t> HistoryStore::Append(const Reading& reading, Publish publish) {
    Impl& s = *impl_;
    if (!s.Writable()) {
        return s.RefuseWrite();
    }
    std::int64_t id = 0;
    const Status status = InTransaction(s.db, "BEGIN IMMEDIATE", [&]() -> Status {
        auto inserted = s.Insert(reading, publish);
        if (inserted) {
            id = *inserted;
        }
        return inserted.status();
    });
    if (!status) {
        return Result<std::int64_t>::Fail("the reading was not recorded: " + status.error());
    }
    return id;
}

Status HistoryStore::AppendAll(std::vector<Reading>& readings, Publish publish,
                               const std::vector<std::int64_t>& published) {
    Impl& s = *impl_;
    if (!s.Writable()) {
        return s.RefuseWrite();
    }
    if (readings.empty() && published.empty()) {
        return Status::Ok();
    }
    std::vector<std::int64_t> ids;
    ids.reserve(readings.size());
    const Status status = InTransaction(s.db, "BEGIN IMMEDIATE", [&]() -> Status {
        for (const Reading& reading : readings) {
            auto inserted = s.Insert(reading, publish);
            if (!inserted) {
                return inserted.status();
            }
            ids.push_back(*inserted);
        }
        return published.empty() ? Status::Ok() : s.DeleteFromOutbox(published);
    });
    if (!status) {
        return Status::Fail("the readings were not recorded: " + status.error());
    }
    for (std::size_t i = 0; i < readings.size(); ++i) {
        readings[i].id = ids[i];
    }
    return Status::Ok();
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
    if (!impl_->Writable()) {
        return impl_->RefuseWrite();
    }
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
    // Page after page by (time, id), each page read in a statement of its own: a caller that
    // takes its time over the readings (a pipe into a pager) holds no read transaction, so
    // the write-ahead log can still be checkpointed meanwhile.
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
    auto statement = impl_->db.Prepare(SelectReadings(where, "time, id LIMIT ?3"));
    if (!statement) {
        return statement.status();
    }
    sql::Statement& s = *statement;
    if (filter.serialNumber) {
        s.BindText(4, std::string_view(Latin1ToUtf8(*filter.serialNumber)));
    }
    if (filter.since) {
        s.BindInteger(5, *filter.since);
    }
    if (filter.until) {
        s.BindInteger(6, *filter.until);
    }
    s.BindInteger(3, kQueryPageRows);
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
        if (page.size() < static_cast<std::size_t>(kQueryPageRows)) {
            return Status::Ok();
        }
        afterTime = page.back().time;
        afterId = page.back().id;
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
        // Each of min and max alone is one step down the pack's index; the summaries reach
        // back past the readings that were pruned.
        auto firstRaw =
            impl_->OneInteger("SELECT min(time) FROM reading WHERE serial_number = ?1", bindSerial);
        if (!since || !until) {
            auto firstSummary = impl_->OneInteger(
                "SELECT min(bucket) FROM trend WHERE serial_number = ?1", bindSerial);
            auto last = impl_->OneInteger("SELECT max(time) FROM reading WHERE serial_number = ?1",
                                          bindSerial);
            if (!last) {
                last = impl_->OneInteger("SELECT max(bucket) + " +
                                             std::to_string(schema::kTrendSeconds - 1) +
                                             " FROM trend WHERE serial_number = ?1",
                                         bindSerial);
            }
            if (!last) {
                // No reading of that pack: an empty chart over what range there is.
                ChartThinner empty(since.value_or(until.value_or(0)),
                                   until.value_or(since.value_or(0)), columns);
                chart = empty.Finish();
                chart->lastId = *lastId;
                return Status::Ok();
            }
            std::int64_t first = firstRaw ? *firstRaw : *firstSummary;
            if (firstSummary && (!firstRaw || *firstSummary < TrendBucket(*firstRaw))) {
                first = *firstSummary;
            }
            since = since.value_or(first);
            until = until.value_or(*last);
        }
        ChartThinner thinner(*since, *until, columns);
        Status drawn = Status::Ok();
        if (SecondsPerColumn(*since, *until, columns) >= schema::kTrendSeconds) {
            // Where a pixel column spans five minutes or more, the trend rows draw the same
            // lowest and highest values as the readings would.
            drawn = impl_->TrendChart(serial, TrendBucket(*since), *until, thinner);
        } else {
            // Before the pack's oldest reading left, its readings were pruned: the whole five
            // minutes before that one are drawn from their summaries.
            std::int64_t rawFrom = *since;
            if (!firstRaw || *firstRaw > *since) {
                rawFrom = firstRaw ? std::max(*since, TrendBucket(*firstRaw)) : *until + 1;
                drawn = impl_->TrendChart(serial, TrendBucket(*since),
                                          std::min(*until, rawFrom - 1), thinner);
            }
            if (drawn && rawFrom <= *until) {
                drawn = impl_->RawChart(serial, rawFrom, *until, thinner);
            }
        }
        if (!drawn) {
            return drawn;
        }
        chart = thinner.Finish();
        chart->lastId = *lastId;
        return Status::Ok();
    });
    if (!status) {
        return status;
    }
    return chart;
}

Status HistoryStore::Impl::RawChart(const std::string& serial, std::int64_t since,
                                    std::int64_t until, ChartThinner& thinner) {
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
                return Status::Ok();
            case sql::Statement::Step::Error:
                return Status::Fail(s.ErrorMessage());
        }
    }
}

Status HistoryStore::Impl::TrendChart(const std::string& serial, std::int64_t firstBucket,
                                      std::int64_t lastBucket, ChartThinner& thinner) {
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
    s.BindInteger(2, firstBucket);
    s.BindInteger(3, lastBucket);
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
                return Status::Ok();
            case sql::Statement::Step::Error:
                return Status::Fail(s.ErrorMessage());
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

Status HistoryStore::Impl::DeleteFromOutbox(const std::vector<std::int64_t>& ids) {
    auto statement = db.Prepare("DELETE FROM outbox WHERE reading_id = ?1");
    if (!statement) {
        return statement.status();
    }
    for (const std::int64_t id : ids) {
        statement->BindInteger(1, id);
        if (Status status = statement->Run(); !status) {
            return status;
        }
    }
    return Status::Ok();
}

Status HistoryStore::MarkPublished(const std::vector<std::int64_t>& ids) {
    Impl& s = *impl_;
    if (!s.Writable()) {
        return s.RefuseWrite();
    }
    if (ids.empty()) {
        return Status::Ok();
    }
    return InTransaction(s.db, "BEGIN IMMEDIATE",
                         [&]() -> Status { return s.DeleteFromOutbox(ids); });
}

Status HistoryStore::MarkRefused(std::int64_t id, const std::string& reason) {
    Impl& s = *impl_;
    if (!s.Writable()) {
        return s.RefuseWrite();
    }
    return InTransaction(s.db, "BEGIN IMMEDIATE", [&]() -> Status {
        auto keep = s.db.Prepare(
            "INSERT INTO refused (reading_id, reason, refused_time) SELECT reading_id, ?2, ?3 "
            "FROM outbox WHERE reading_id = ?1 ON CONFLICT (reading_id) DO UPDATE SET "
            "reason = excluded.reason, refused_time = excluded.refused_time");
        auto leave = s.db.Prepare("DELETE FROM outbox WHERE reading_id = ?1");
        for (const auto* statement : {&keep, &leave}) {
            if (!*statement) {
                return statement->status();
            }
        }
        keep->BindInteger(1, id);
        keep->BindText(2, std::string_view(reason));
        keep->BindInteger(3, static_cast<std::int64_t>(std::time(nullptr)));
        if (Status status = keep->Run(); !status) {
            return status;
        }
        leave->BindInteger(1, id);
        return leave->Run();
    });
}

Result<std::int64_t> HistoryStore::RetryRefused() {
    Impl& s = *impl_;
    if (!s.Writable()) {
        return s.RefuseWrite();
    }
    std::int64_t returned = 0;
    const Status status = InTransaction(s.db, "BEGIN IMMEDIATE", [&]() -> Status {
        if (Status done = s.db.Execute(
                "INSERT OR IGNORE INTO outbox (reading_id) SELECT reading_id FROM refused");
            !done) {
            return done;
        }
        if (Status done = s.db.Execute("DELETE FROM refused"); !done) {
            return done;
        }
        returned = s.db.Changes();
        return Status::Ok();
    });
    if (!status) {
        return status;
    }
    return returned;
}

Result<std::int64_t> HistoryStore::RefusedCount() {
    return impl_->db.QueryInteger("SELECT count(*) FROM refused");
}

Result<std::optional<Reading>> HistoryStore::LatestReading(const std::string& serialNumber) {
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
        auto statement = impl_->db.Prepare(*query);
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

Result<std::int64_t> HistoryStore::PruneBatch(std::int64_t time, std::int64_t maxRows) {
    Impl& s = *impl_;
    if (!s.Writable()) {
        return s.RefuseWrite();
    }
    std::int64_t deleted = 0;
    // The oldest first, down the time index, so that each batch starts where the last ended.
    // The five-minute summaries are kept: they are all that draws a range once its readings
    // are gone.
    const Status status = InTransaction(s.db, "BEGIN IMMEDIATE", [&]() -> Status {
        auto statement = s.db.Prepare(
            "DELETE FROM reading WHERE id IN (SELECT id FROM reading WHERE time < ?1 "
            "ORDER BY time LIMIT ?2)");
        if (!statement) {
            return statement.status();
        }
        statement->BindInteger(1, time);
        statement->BindInteger(2, std::max<std::int64_t>(1, maxRows));
        if (Status done = statement->Run(); !done) {
            return done;
        }
        deleted = s.db.Changes();
        return Status::Ok();
    });
    if (!status) {
        return status;
    }
    return deleted;
}

Result<std::int64_t> HistoryStore::PruneBefore(std::int64_t time) {
    std::int64_t total = 0;
    for (;;) {
        auto deleted = PruneBatch(time, kPruneBatchRows);
        if (!deleted) {
            if (total > 0) {
                return Result<std::int64_t>::Fail(deleted.error() + " (" + std::to_string(total) +
                                                  " readings were deleted before)");
            }
            return deleted;
        }
        total += *deleted;
        if (*deleted < kPruneBatchRows) {
            return total;
        }
    }
}

Status HistoryStore::ReclaimSpace() {
    Impl& s = *impl_;
    if (!s.Writable()) {
        return s.RefuseWrite();
    }
    auto mode = s.db.QueryInteger("PRAGMA auto_vacuum");
    if (!mode) {
        return mode.status();
    }
    // Files made before pruning existed keep their free pages for later readings.
    constexpr std::int64_t kIncremental = 2;
    if (*mode != kIncremental) {
        return Status::Ok();
    }
    // A megabyte or so per transaction, so that the log stays as small as a prune batch's.
    constexpr std::int64_t kPagesPerStep = 256;
    std::int64_t left = std::numeric_limits<std::int64_t>::max();
    for (;;) {
        auto free = s.db.QueryInteger("PRAGMA freelist_count");
        if (!free) {
            return free.status();
        }
        if (*free == 0 || *free >= left) {
            return Status::Ok();
        }
        left = *free;
        const std::string step = "PRAGMA incremental_vacuum(" + std::to_string(kPagesPerStep) + ")";
        if (Status status = s.db.Execute(step.c_str()); !status) {
            return status;
        }
    }
}

Status HistoryStore::RunCheckpoint(Checkpoint mode) {
    Impl& s = *impl_;
    if (!s.Writable()) {
        return s.RefuseWrite();
    }
    // Emptying the log waits for readers to move on; a short wait, then the next try.
    constexpr int kTruncateWaitMs = 2000;
    const bool truncate = mode == Checkpoint::Truncate;
    if (truncate) {
        sqlite3_busy_timeout(s.db.handle(), std::min(s.busyTimeoutMs, kTruncateWaitMs));
    }
    const int rc = sqlite3_wal_checkpoint_v2(
        s.db.handle(), "main", truncate ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_PASSIVE,
        nullptr, nullptr);
    if (truncate) {
        sqlite3_busy_timeout(s.db.handle(), std::max(0, s.busyTimeoutMs));
    }
    if (rc == SQLITE_OK) {
        return Status::Ok();
    }
    if (rc == SQLITE_BUSY) {
        return Status::Fail(s.path +
                            ": the write-ahead log could not be emptied: another program is "
                            "reading or writing the file");
    }
    return Status::Fail(s.path + ": " + s.db.ErrorMessage());
}

Result<std::optional<std::int64_t>> HistoryStore::NewestTime() {
    auto newest = impl_->OptionalInteger("SELECT max(time) FROM reading");
    if (!newest || *newest) {
        return newest;
    }
    // Every reading pruned: the summaries still say how far the file got.
    return impl_->OptionalInteger("SELECT max(bucket) FROM trend");
}

}  // namespace bms::history
