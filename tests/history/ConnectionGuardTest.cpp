// The guards every connection to a history file has: a bound on the work of a statement
// meant to be short, and a file from anyone whose views and triggers never run.

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "HistoryTestSupport.h"
#include "history/Sqlite.h"

namespace bms::history {
namespace {

constexpr const char* kEndless =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n";
constexpr const char* kLong =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 2000000) "
    "SELECT count(*) FROM n";

TEST(ConnectionGuardTest, WorkBoundStopsOnlyTheStatementsItIsAround) {
    auto db = sql::Connection::Open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
    ASSERT_TRUE(db) << db.error();
    {
        const sql::WorkBound bound(*db, 1'000'000);
        auto endless = db->QueryInteger(kEndless);
        ASSERT_FALSE(endless);
        EXPECT_EQ(endless.error(), "interrupted");
    }
    // Without the bound a statement of millions of steps runs to its end.
    auto counted = db->QueryInteger(kLong);
    ASSERT_TRUE(counted) << counted.error();
    EXPECT_EQ(*counted, 2000000);
}

TEST(ConnectionGuardTest, DistrustedFileRunsNoViewOrTrigger) {
    test::TempFolder folder;
    const std::string path = folder.File("other.sqlite3");
    {
        auto db = sql::Connection::Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_TRUE(db) << db.error();
        ASSERT_TRUE(
            db->Execute("CREATE TABLE t (x INTEGER); CREATE TABLE log (x INTEGER);"
                        "CREATE VIEW v AS SELECT x FROM t;"
                        "CREATE TRIGGER tr AFTER INSERT ON t BEGIN "
                        "INSERT INTO log VALUES (new.x); END;"));
    }
    auto trusted = sql::Connection::Open(path, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(trusted) << trusted.error();
    ASSERT_TRUE(trusted->Execute("INSERT INTO t VALUES (1)"));
    EXPECT_EQ(*trusted->QueryInteger("SELECT count(*) FROM log"), 1) << "the trigger ran";
    EXPECT_TRUE(trusted->QueryInteger("SELECT count(*) FROM v"));

    auto distrusted = sql::Connection::Open(path, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(distrusted) << distrusted.error();
    distrusted->DistrustFile(1 << 20);
    EXPECT_FALSE(distrusted->QueryInteger("SELECT count(*) FROM v"));
    ASSERT_TRUE(distrusted->Execute("INSERT INTO t VALUES (2)"));
    EXPECT_EQ(*distrusted->QueryInteger("SELECT count(*) FROM log"), 1) << "a trigger ran";
    // No value longer than the limit comes into memory.
    EXPECT_FALSE(distrusted->QueryInteger("SELECT length(zeroblob(2000000) || 'x')"));
}

}  // namespace
}  // namespace bms::history
