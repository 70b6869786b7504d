// Bench tests in the history: a file of schema 7 migrated to 8 keeps its readings and takes
// bench tests; a file opened to be read before the step reads as having none.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "HistoryTestSupport.h"
#include "history/HistoryStore.h"
#include "history/Schema.h"
#include "history/Sqlite.h"

namespace bms::history {
namespace {

constexpr std::int64_t kStart = 1797404645;

// A file as schema 7 left it, with one reading of the pack.
void WriteVersion7(const std::string& path) {
    auto db = sql::Connection::Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db) << db.error();
    for (const char* step :
         {schema::kCreateVersion1, schema::kUpgradeToVersion2, schema::kUpgradeToVersion3,
          schema::kUpgradeToVersion4, schema::kUpgradeToVersion5, schema::kUpgradeToVersion6,
          schema::kUpgradeToVersion7}) {
        ASSERT_TRUE(db->Execute(step));
    }
    ASSERT_TRUE(db->Execute(("PRAGMA application_id = " + std::to_string(schema::kApplicationId) +
                             "; PRAGMA user_version = 7")
                                .c_str()));
    ASSERT_TRUE(db->Execute(
        "INSERT INTO reading (time, utc_offset, port, serial_number, complete, unanswered) "
        "VALUES (1797404645, 0, '/dev/ttyUSB0', 'SIMNMC14K0001', 1, x'')"));
}

TEST(BenchTestStore, SchemaSevenMigratesAndKeepsBenchTests) {
    test::TempFolder folder;
    const std::string path = folder.File("history.sqlite3");
    WriteVersion7(path);
    {
        auto reader = HistoryStore::OpenReadOnly(path);
        ASSERT_TRUE(reader) << reader.error();
        auto none = reader->BenchTests("SIMNMC14K0001");
        ASSERT_TRUE(none) << none.error();
        EXPECT_TRUE(none->empty());
    }
    HistoryStore store = test::OpenOrFail(path);
    auto readings = store.Query({});
    ASSERT_TRUE(readings) << readings.error();
    EXPECT_EQ(readings->size(), 1u);

    BenchTestRecord first{0,
                          "SIMNMC14K0001",
                          kStart,
                          kStart + 400,
                          false,
                          "stopped by SIGTERM",
                          "the load's input is off (read back)",
                          "22.1 C, 70 %"};
    BenchTestRecord second = first;
    second.from = kStart + 3600;
    second.to = kStart + 4200;
    second.finished = true;
    second.stopReason.clear();
    ASSERT_TRUE(store.StoreBenchTest(first));
    ASSERT_TRUE(store.StoreBenchTest(second));
    EXPECT_GT(second.id, first.id);
    auto tests = store.BenchTests("SIMNMC14K0001");
    ASSERT_TRUE(tests) << tests.error();
    ASSERT_EQ(tests->size(), 2u);
    EXPECT_EQ((*tests)[0], second);  // latest first
    EXPECT_EQ((*tests)[1], first);
    auto other = store.BenchTests("OTHER");
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->empty());
    // A range that ends before it starts is refused by the file itself.
    BenchTestRecord backwards = first;
    backwards.to = kStart - 1;
    EXPECT_FALSE(store.StoreBenchTest(backwards));
}

}  // namespace
}  // namespace bms::history
