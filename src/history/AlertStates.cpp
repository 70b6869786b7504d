/*
 * Keeps alert states in a table with one row per serial number and rule, and reads them all back.
 * Saving overwrites the rows it is given and leaves other rows alone. Loading checks the schema
 * version first, so a database older than the table yields an empty list instead of an error.
 * Serial numbers are converted from Latin-1 to UTF-8 on the way in and back on the way out, so the
 * two conversions must stay paired.
 */
#include "history/AlertStates.h"

#include "data/Text.h"
#include "history/Transaction.h"

namespace bms::history::alertstates {

namespace {

constexpr std::int64_t kFirstVersionWithAlerts = 9;

// A failed version query is passed on as an error, distinct from a plain no.
Result<bool> HasAlertTable(sql::Connection& db) {
    auto version = db.QueryInteger("PRAGMA user_version");
    if (!version) {
        return version.status();
    }
    return *version >= kFirstVersionWithAlerts;
}

}  // namespace

Status Save(sql::Connection& db, const std::vector<AlertStateRecord>& records) {
    if (records.empty()) {
        return Status::Ok();
    }
    // IMMEDIATE takes the write lock at the start, so a competing writer shows up before any row
    // is touched. If a pair occurs twice in the batch, the later record wins.
    return InTransaction(db, "BEGIN IMMEDIATE", [&db, &records]() -> Status {
        auto s = db.Prepare(
            "INSERT INTO alert_state (serial_number, rule, raised, since, said_raised, "
            "raise_said_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
            "ON CONFLICT (serial_number, rule) DO UPDATE SET raised = excluded.raised, "
            "since = excluded.since, said_raised = excluded.said_raised, "
            "raise_said_at = excluded.raise_said_at");
        if (!s) {
            return s.status();
        }
        for (const AlertStateRecord& record : records) {
            // One prepared statement serves all records. SQLite refuses new bindings on a
            // statement that has run until it is reset.
            s->Reset();
            s->ClearBindings();
            s->BindText(1, std::string_view(Latin1ToUtf8(record.serialNumber)));
            s->BindText(2, std::string_view(record.rule));
            s->BindInteger(3, std::int64_t{record.raised ? 1 : 0});
            s->BindInteger(4, record.since);
            s->BindInteger(5, std::int64_t{record.saidRaised ? 1 : 0});
            s->BindInteger(6, record.raiseSaidAt);
            if (Status status = s->Run(); !status) {
                return status;
            }
        }
        return Status::Ok();
    });
}

Result<std::vector<AlertStateRecord>> Load(sql::Connection& db) {
    using Records = std::vector<AlertStateRecord>;
    auto has = HasAlertTable(db);
    if (!has || !*has) {
        return has ? Result<Records>(Records{}) : Result<Records>(has.status());
    }
    auto s = db.Prepare(
        "SELECT serial_number, rule, raised, since, said_raised, raise_said_at FROM alert_state "
        "ORDER BY serial_number, rule");
    if (!s) {
        return s.status();
    }
    Records records;
    for (;;) {
        switch (s->Next()) {
            case sql::Statement::Step::Row: {
                AlertStateRecord record;
                // Text that does not convert to Latin-1 is kept as stored, so the row is not lost.
                record.serialNumber = Utf8ToLatin1(s->TextView(0)).value_or(s->Text(0));
                record.rule = s->Text(1);
                record.raised = s->Integer(2) != 0;
                record.since = s->Integer(3);
                record.saidRaised = s->Integer(4) != 0;
                // Unlike the other columns, this one may be NULL, and it stays distinct from 0.
                record.raiseSaidAt = s->OptionalInteger(5);
                records.push_back(std::move(record));
                break;
            }
            case sql::Statement::Step::Done:
                return records;
            case sql::Statement::Step::Error:
                // An error part-way discards the rows read so far; the caller gets the full list
                // or a failure.
                return Result<Records>::Fail(s->ErrorMessage());
        }
    }
}

}  // namespace bms::history::alertstates
