// Alert states kept in the history file: a restarted watch neither says again what was said
// nor forgets what is raised; a file of the schema before gains the table.

#include <gtest/gtest.h>

#include "HistoryTestSupport.h"
#include "alerts/AlertEngine.h"
#include "history/HistoryStore.h"
#include "history/Sqlite.h"

namespace bms::alerts {
namespace {

constexpr std::int64_t kStart = 1'800'000'000;

history::Reading Cells(std::int32_t cell1) {
    history::Reading r;
    r.serialNumber = "PK-1";
    for (auto& cell : r.cells) {
        cell = 3900;
    }
    r.cells[0] = cell1;
    history::SetCellFigures(r);
    return r;
}

std::vector<history::AlertStateRecord> AllStates(const AlertEngine& engine) {
    auto states = engine.States("");
    for (const std::string& pack : engine.Packs()) {
        const auto of = engine.States(pack);
        states.insert(states.end(), of.begin(), of.end());
    }
    return states;
}

TEST(AlertStateTest, RestartKeepsWhatIsRaisedAndWhatWasSaid) {
    test::TempFolder folder;
    const std::string path = folder.File("history.sqlite3");
    {
        AlertEngine engine(AlertSettings{});
        engine.SetChemistry("PK-1", diagnosis::Chemistry::Nmc);
        const auto raised = engine.Read("PK-1", Cells(2900), kStart);
        ASSERT_EQ(raised.size(), 1u);
        ASSERT_TRUE(raised[0].said);
        engine.WatchHealth(false, true, kStart);
        history::HistoryStore store = test::OpenOrFail(path);
        ASSERT_TRUE(store.SaveAlertStates(AllStates(engine)));
        // Written again over the same rows.
        ASSERT_TRUE(store.SaveAlertStates(AllStates(engine)));
    }
    history::HistoryStore store = test::OpenOrFail(path);
    auto kept = store.AlertStates();
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_EQ(kept->size(), 5u);  // the watch's two and the pack's three its reading judged

    AlertEngine restarted(AlertSettings{});
    restarted.Restore(*kept, kStart + 100);
    restarted.SetChemistry("PK-1", diagnosis::Chemistry::Nmc);
    EXPECT_TRUE(restarted.Raised("PK-1", Rule::CellLow));
    EXPECT_TRUE(restarted.Raised("", Rule::DiskLow));
    // Still low: nothing is said again. Then normal: the clear is said.
    EXPECT_TRUE(restarted.Read("PK-1", Cells(2900), kStart + 110).empty());
    const auto cleared = restarted.Read("PK-1", Cells(3900), kStart + 120);
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_FALSE(cleared[0].raised);
    EXPECT_TRUE(cleared[0].said);
    // Raised again within the hour of the raise said before the restart: held back.
    const auto again = restarted.Read("PK-1", Cells(2900), kStart + 130);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_FALSE(again[0].said);
    // A pack of the last run that never answers again goes silent.
    const auto silent = restarted.Tick(kStart + 130 + 600);
    ASSERT_FALSE(silent.empty());
    EXPECT_EQ(silent[0].rule, Rule::Silent);
}

// A file of schema 8 is upgraded with an empty table of alert states.
TEST(AlertStateTest, FileOfTheSchemaBeforeIsUpgraded) {
    test::TempFolder folder;
    const std::string path = folder.File("history.sqlite3");
    {
        history::HistoryStore store = test::OpenOrFail(path);
        ASSERT_TRUE(store.Append(test::FullReading(kStart, "PK-1")));
    }
    {
        auto db = history::sql::Connection::Open(path, 0x00000002 /* SQLITE_OPEN_READWRITE */);
        ASSERT_TRUE(db) << db.error();
        ASSERT_TRUE(db->Execute("DROP TABLE alert_state; PRAGMA user_version = 8"));
    }
    {
        auto reader = history::HistoryStore::OpenReadOnly(path);
        ASSERT_TRUE(reader) << reader.error();
        auto none = reader->AlertStates();
        ASSERT_TRUE(none) << none.error();
        EXPECT_TRUE(none->empty());
    }
    history::HistoryStore store = test::OpenOrFail(path);
    auto db = history::sql::Connection::Open(path, 0x00000001 /* SQLITE_OPEN_READONLY */);
    EXPECT_EQ(*db->QueryInteger("PRAGMA user_version"), 9);
    const history::AlertStateRecord record{"PK-1", "silent", true, kStart, true, kStart};
    ASSERT_TRUE(store.SaveAlertStates({record}));
    EXPECT_EQ(*store.AlertStates(), std::vector<history::AlertStateRecord>{record});
    EXPECT_EQ(store.Query({})->size(), 1u);
}

}  // namespace
}  // namespace bms::alerts
