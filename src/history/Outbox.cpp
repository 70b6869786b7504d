/*
 * Keeps the list of readings still to be published as rows that hold reading ids. Add puts an id
 * in, Unpublished pages through the readings behind the ids, and MarkPublished takes ids out.
 * MarkRefused moves an id to the refused table with a reason, and RetryRefused moves the refused
 * ids back. Each move deletes from one table and inserts into the other in one transaction, so
 * that a reading is not left in neither.
 */
#include "history/Outbox.h"

#include <ctime>
#include <string_view>

#include "history/ReadingRows.h"
#include "history/Schema.h"
#include "history/Transaction.h"

namespace bms::history::outbox {

Status Add(sql::Statement& add, std::int64_t id) {
    add.BindInteger(1, id);
    const Status written = add.Run();
    // The statement belongs to the caller, who may run it again for the next reading; the status
    // is saved first, so the binding goes even after a failed run.
    add.ClearBindings();
    return written;
}

Status Remove(sql::Connection& db, const std::vector<std::int64_t>& ids) {
    auto statement = db.Prepare("DELETE FROM outbox WHERE reading_id = ?1");
    if (!statement) {
        return statement.status();
    }
    // Stops at the first failure with the earlier ids already deleted, which is why the caller's
    // transaction has to cover the whole loop. An id that is not in the outbox deletes nothing and
    // is no error.
    for (const std::int64_t id : ids) {
        statement->BindInteger(1, id);
        if (Status status = statement->Run(); !status) {
            return status;
        }
    }
    return Status::Ok();
}

Result<std::vector<Reading>> Unpublished(sql::Connection& db, std::int64_t afterId,
                                         std::size_t limit) {
    // afterId is exclusive and the order is by id, so a caller pages by passing the last id it
    // received: after 7, 9, 12 the next call with 12 starts beyond it.
    auto statement = db.Prepare(
        std::string("SELECT id, ") + schema::kColumns +
        " FROM reading JOIN outbox ON reading_id = id WHERE id > ?1 ORDER BY id LIMIT ?2");
    if (!statement) {
        return statement.status();
    }
    sql::Statement& s = *statement;
    s.BindInteger(1, afterId);
    s.BindInteger(2, static_cast<std::int64_t>(limit));
    return rows::AllReadings(s);
}

Status MarkPublished(sql::Connection& db, std::int64_t id) {
    auto statement = db.Prepare("DELETE FROM outbox WHERE reading_id = ?1");
    if (!statement) {
        return statement.status();
    }
    statement->BindInteger(1, id);
    return statement->Run();
}

Status MarkPublished(sql::Connection& db, const std::vector<std::int64_t>& ids) {
    if (ids.empty()) {
        return Status::Ok();
    }
    // One transaction for the whole list: BEGIN IMMEDIATE takes SQLite's write lock at the start
    // rather than at the first DELETE.
    return InTransaction(db, "BEGIN IMMEDIATE", [&]() -> Status { return Remove(db, ids); });
}

Status MarkRefused(sql::Connection& db, std::int64_t id, const std::string& reason) {
    return InTransaction(db, "BEGIN IMMEDIATE", [&]() -> Status {
        // The row is selected from the outbox, so an id that is not waiting there is not recorded
        // as refused. A reading refused again gets the newer reason and time.
        auto keep = db.Prepare(
            "INSERT INTO refused (reading_id, reason, refused_time) SELECT reading_id, ?2, ?3 "
            "FROM outbox WHERE reading_id = ?1 ON CONFLICT (reading_id) DO UPDATE SET "
            "reason = excluded.reason, refused_time = excluded.refused_time");
        auto leave = db.Prepare("DELETE FROM outbox WHERE reading_id = ?1");
        // Both statements are checked before either runs, so a failed Prepare is reported before
        // anything is written.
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

Result<std::int64_t> RetryRefused(sql::Connection& db) {
    std::int64_t returned = 0;
    const Status status = InTransaction(db, "BEGIN IMMEDIATE", [&]() -> Status {
        // An id that is in the outbox already is ignored here and stays there once.
        if (Status done = db.Execute(
                "INSERT OR IGNORE INTO outbox (reading_id) SELECT reading_id FROM refused");
            !done) {
            return done;
        }
        if (Status done = db.Execute("DELETE FROM refused"); !done) {
            return done;
        }
        // Counts the rows the DELETE removed, so an id the INSERT ignored is counted too. It has
        // to be read before another statement changes the count.
        returned = db.Changes();
        return Status::Ok();
    });
    if (!status) {
        return status;
    }
    return returned;
}

Result<std::int64_t> RefusedCount(sql::Connection& db) {
    return db.QueryInteger("SELECT count(*) FROM refused");
}

Result<std::int64_t> UnpublishedCount(sql::Connection& db) {
    return db.QueryInteger("SELECT count(*) FROM outbox");
}

}  // namespace bms::history::outbox
