#include "history/StoreMaintenance.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "history/Transaction.h"

namespace bms::history::maintenance {
namespace {

Result<std::optional<std::int64_t>> OptionalInteger(sql::Connection& db, const char* query) {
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

}  // namespace

Result<std::int64_t> PruneBatch(sql::Connection& db, std::int64_t time, std::int64_t maxRows) {
    std::int64_t deleted = 0;
    // The oldest first, down the time index, so that each batch starts where the last ended.
    // The five-minute summaries are kept: they are all that draws a range once its readings
    // are gone.
    const Status status = InTransaction(db, "BEGIN IMMEDIATE", [&]() -> Status {
        auto statement = db.Prepare(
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
        deleted = db.Changes();
        return Status::Ok();
    });
    if (!status) {
        return status;
    }
    return deleted;
}

Status ReclaimSpace(sql::Connection& db) {
    auto mode = db.QueryInteger("PRAGMA auto_vacuum");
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
        auto free = db.QueryInteger("PRAGMA freelist_count");
        if (!free) {
            return free.status();
        }
        if (*free == 0 || *free >= left) {
            return Status::Ok();
        }
        left = *free;
        const std::string step = "PRAGMA incremental_vacuum(" + std::to_string(kPagesPerStep) + ")";
        if (Status status = db.Execute(step.c_str()); !status) {
            return status;
        }
    }
}

Status RunCheckpoint(sql::Connection& db, const std::string& path, int busyTimeoutMs,
                     bool truncate) {
    // Emptying the log waits for readers to move on; a short wait, then the next try.
    constexpr int kTruncateWaitMs = 2000;
    if (truncate) {
        sqlite3_busy_timeout(db.handle(), std::min(busyTimeoutMs, kTruncateWaitMs));
    }
    const int rc = sqlite3_wal_checkpoint_v2(
        db.handle(), "main", truncate ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_PASSIVE,
        nullptr, nullptr);
    if (truncate) {
        sqlite3_busy_timeout(db.handle(), std::max(0, busyTimeoutMs));
    }
    if (rc == SQLITE_OK) {
        return Status::Ok();
    }
    if (rc == SQLITE_BUSY) {
        return Status::Fail(path +
                            ": the write-ahead log could not be emptied: another program is "
                            "reading or writing the file");
    }
    return Status::Fail(path + ": " + db.ErrorMessage());
}

Result<std::optional<std::int64_t>> NewestTime(sql::Connection& db) {
    auto newest = OptionalInteger(db, "SELECT max(time) FROM reading");
    if (!newest || *newest) {
        return newest;
    }
    // Every reading pruned: the summaries still say how far the file got.
    return OptionalInteger(db, "SELECT max(bucket) FROM trend");
}

Status CheckIntegrity(sql::Connection& db) {
    auto statement = db.Prepare("PRAGMA integrity_check");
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

}  // namespace bms::history::maintenance
