/*
 * Writes bench tests as rows of the bench_test table and reads a pack's tests back, the latest
 * range first. The serial number goes through Latin1ToUtf8 both when a row is written and when
 * rows are searched, so the two compare equal. No state is kept here: both functions prepare their
 * statement anew on the connection they are given.
 */
#include "history/BenchTestStore.h"

#include <string_view>

#include "data/Text.h"

namespace bms::history::benchtests {

namespace {

constexpr std::int64_t kFirstVersionWithBenchTests = 8;

}  // namespace

Result<std::int64_t> Store(sql::Connection& db, const BenchTestRecord& test) {
    auto s = db.Prepare(
        "INSERT INTO bench_test (serial_number, range_from, range_to, finished, stop_reason, "
        "load_off, conditions) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!s) {
        return s.status();
    }
    // Kept in a named local because the bound view points into it and must stay valid until the
    // statement has run.
    const std::string serial = Latin1ToUtf8(test.serialNumber);
    s->BindText(1, std::string_view(serial));
    s->BindInteger(2, test.from);
    s->BindInteger(3, test.to);
    s->BindInteger(4, test.finished ? 1 : 0);
    s->BindText(5, std::string_view(test.stopReason));
    s->BindText(6, std::string_view(test.loadOff));
    s->BindText(7, std::string_view(test.conditions));
    if (Status done = s->Run(); !done) {
        return Result<std::int64_t>::Fail("the bench test was not stored: " + done.error());
    }
    // This is the id of the connection's latest insert, so nothing else may insert on db between
    // Run and here.
    return db.LastInsertId();
}

Result<std::vector<BenchTestRecord>> List(sql::Connection& db, const std::string& serialNumber) {
    std::vector<BenchTestRecord> tests;
    auto version = db.QueryInteger("PRAGMA user_version");
    if (!version) {
        return version.status();
    }
    // Asked before the SELECT is prepared, which would fail where the table does not exist:
    // version 7 gives an empty list, version 8 goes on.
    if (*version < kFirstVersionWithBenchTests) {
        return tests;
    }
    auto s = db.Prepare(
        "SELECT id, range_from, range_to, finished, stop_reason, load_off, conditions FROM "
        "bench_test WHERE serial_number = ?1 ORDER BY range_from DESC, id DESC");
    if (!s) {
        return s.status();
    }
    const std::string serial = Latin1ToUtf8(serialNumber);
    s->BindText(1, std::string_view(serial));
    for (;;) {
        switch (s->Next()) {
            case sql::Statement::Step::Row: {
                BenchTestRecord t;
                t.id = s->Integer(0);
                // Taken from the argument, still Latin-1, so the UTF-8 column needs no converting
                // back.
                t.serialNumber = serialNumber;
                t.from = s->Integer(1);
                t.to = s->Integer(2);
                t.finished = s->Integer(3) != 0;
                t.stopReason = s->Text(4);
                t.loadOff = s->Text(5);
                t.conditions = s->Text(6);
                tests.push_back(std::move(t));
                break;
            }
            case sql::Statement::Step::Done:
                return tests;
            case sql::Statement::Step::Error:
                return Result<std::vector<BenchTestRecord>>::Fail(s->ErrorMessage());
        }
    }
}

}  // namespace bms::history::benchtests
