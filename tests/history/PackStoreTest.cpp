// What the history keeps about a pack beside its readings: descriptions set field by field,
// diagnoses stored per visit with their capacity tests and first resistances, the pack list,
// and none of it touched by pruning; the technician's visit edits, the visits chosen to
// compare, and the service reports issued.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HistoryTestSupport.h"
#include "history/HistoryStore.h"
#include "history/Schema.h"
#include "history/Sqlite.h"

namespace bms::history {
namespace {

// Exercises the part of HistoryStore that is kept for each pack by serial number: descriptions,
// diagnoses with their capacity tests and first resistances, visit edits, the visit choice and
// issued reports. The tests write through the store and read back through its queries, which
// mostly return a result holding an optional, so that a failure and nothing found stay apart.
// Which record wins is the recurring question: the first visit for resistances, the latest for
// capacity tests, verdicts and choices. One test builds a schema 5 file by hand and lets the store
// upgrade it.
constexpr std::int64_t kStart = 1797404645;  // 2026-12-16 07:04:05 UTC

using test::OpenOrFail;

// Only start and capacity differ between the tests made here; the test always lasts three hours.
// The start is what marks two records of one pack as the same test. Kind, temperature and the
// limiting cell's state of charge are left for the caller to set.
CapacityTestRecord CapacityTest(std::int64_t start, double capacity) {
    CapacityTestRecord t;
    t.start = start;
    t.end = start + 3 * 3600;
    t.capacity = capacity;
    t.uncertainty = 120.5;
    t.complete = true;
    t.limitingCell = 4;
    t.limitingCellRelativeCapacity = 0.81;
    t.boardFullChargeCapacity = 14000;
    return t;
}

// The range runs from kStart to the visit's own time, and the id is left for StoreDiagnosis to
// fill in.
DiagnosisRecord Visit(const std::string& serial, std::int64_t time, const std::string& verdict) {
    DiagnosisRecord d;
    d.serialNumber = serial;
    d.time = time;
    d.from = kStart;
    d.to = time;
    d.verdict = verdict;
    // For "good" this gives {"verdict":"good"}. The verdict is put in without escaping, so it has
    // to be a plain word.
    d.report = R"({"verdict":")" + verdict + "\"}";
    return d;
}

class PackStoreTest : public ::testing::Test {
protected:
    // The path is the same throughout one test, so a test can write the file in an inner block,
    // close it, and open it again another way.
    std::string Path() const { return folder_.File("history.sqlite3"); }

    test::TempFolder folder_;
};

TEST_F(PackStoreTest, DescriptionIsSetFieldByField) {
    HistoryStore store = OpenOrFail(Path());
    const std::string serial = "S\xE9rie 7";  // Latin-1, as a reading holds it
    // One star opens the result, a second the optional inside. A false value after one star
    // therefore means that the lookup worked and found nothing.
    EXPECT_FALSE(*store.FindPackDescription(serial));
    ASSERT_TRUE(store.SetPackDescription({serial, Chemistry::Nmc, std::nullopt}));
    // An empty field means leave as it is, not clear: the chemistry set just before must survive
    // this call, and the capacity must survive the next change of chemistry.
    ASSERT_TRUE(store.SetPackDescription({serial, std::nullopt, 14000}));
    EXPECT_EQ(**store.FindPackDescription(serial),
              (PackDescription{serial, Chemistry::Nmc, std::int32_t{14000}}));
    ASSERT_TRUE(store.SetPackDescription({serial, Chemistry::Lfp, std::nullopt}));
    EXPECT_EQ(**store.FindPackDescription(serial),
              (PackDescription{serial, Chemistry::Lfp, std::int32_t{14000}}));
    // A capacity of zero is no capacity: the file refuses it.
    EXPECT_FALSE(store.SetPackDescription({serial, std::nullopt, 0}));
    EXPECT_FALSE(*store.FindPackDescription("other"));
}

TEST_F(PackStoreTest, DiagnosesKeepTheFirstResistanceAndTheLatestOfEachCapacityTest) {
    HistoryStore store = OpenOrFail(Path());
    DiagnosisRecord first = Visit("P1", kStart + 86400, "good");
    first.capacityTests = {CapacityTest(kStart, 13500), CapacityTest(kStart + 40000, 13400)};
    // The index is the cell's number less one, so these are cells 1 and 4.
    first.resistances[0] = ResistanceRecord{12.5, 40, kStart + 86400};
    first.resistances[3] = ResistanceRecord{19.25, 40, kStart + 86400};
    auto id = store.StoreDiagnosis(first);
    ASSERT_TRUE(id) << id.error();
    // StoreDiagnosis both returns the new id and writes it into the record it was given.
    EXPECT_EQ(first.id, *id);

    // A later visit finds the second test again (with more readings) and a third, and
    // higher resistances: the first figures stay, cell 2 gets its first.
    DiagnosisRecord second = Visit("P1", kStart + 2 * 86400, "depreciated");
    // Starts at the same moment as the first visit's second test, so it replaces that one. Its
    // limiting cell is emptied to show that the whole record is replaced: a merge would keep the
    // old 4 and 0.81.
    CapacityTestRecord redone = CapacityTest(kStart + 40000, 13350);
    redone.complete = false;
    redone.limitingCell.reset();
    redone.limitingCellRelativeCapacity.reset();
    second.capacityTests = {redone, CapacityTest(kStart + 90000, 13000)};
    // Cell 1 already has 12.5 from the first visit, so this 30.0 must not be kept; cell 2 had
    // nothing and takes its 11.0.
    second.resistances[0] = ResistanceRecord{30.0, 80, kStart + 2 * 86400};
    second.resistances[1] = ResistanceRecord{11.0, 80, kStart + 2 * 86400};
    ASSERT_TRUE(store.StoreDiagnosis(second));
    EXPECT_GT(second.id, first.id);

    // Another pack's visit, made earlier, is not this pack's latest.
    DiagnosisRecord other = Visit("P2", kStart + 3 * 86400, "worn-out");
    ASSERT_TRUE(store.StoreDiagnosis(other));

    auto tests = store.CapacityTests("P1");
    ASSERT_TRUE(tests) << tests.error();
    // Four tests were handed in and three are expected, ordered by start: +0, +40000 with the
    // later figures, and +90000.
    EXPECT_EQ(*tests, (std::vector<CapacityTestRecord>{first.capacityTests[0], redone,
                                                       second.capacityTests[1]}));
    auto resistances = store.FirstResistances("P1");
    ASSERT_TRUE(resistances) << resistances.error();
    // Cells that no visit measured stay empty, and the comparison covers the whole array, so a
    // figure at the wrong cell fails too.
    CellResistances expected;
    expected[0] = first.resistances[0];
    expected[1] = second.resistances[1];
    expected[3] = first.resistances[3];
    EXPECT_EQ(*resistances, expected);
    EXPECT_EQ(**store.LastVerdict("P1"), (StoredVerdict{kStart + 2 * 86400, "depreciated"}));
    auto last = store.LastDiagnosis("P1");
    ASSERT_TRUE(last && *last);
    EXPECT_EQ((*last)->report, second.report);
    EXPECT_EQ((*last)->from, second.from);
    EXPECT_FALSE(*store.LastVerdict("P3"));

    // Diagnosed again at the same moment: the one stored later wins.
    DiagnosisRecord tie = Visit("P1", kStart + 2 * 86400, "aged");
    ASSERT_TRUE(store.StoreDiagnosis(tie));
    EXPECT_EQ((*store.LastVerdict("P1"))->verdict, "aged");
}

// The baseline is the pack's first visit's: a diagnosis over an earlier visit than the stored
// figure's replaces it, a later one never does; a test's kind, temperature and limiting cell's
// state of charge come back as stored.
TEST_F(PackStoreTest, FirstVisitFiguresWinAndTestsKeepTheirKind) {
    HistoryStore store = OpenOrFail(Path());
    DiagnosisRecord last = Visit("P1", kStart + 9 * 86400, "depreciated");
    // The fourth value is the start of the visit the figure comes from, and it alone decides which
    // one is first. This one is stored first but its visit began on day 8.
    last.resistances[3] = ResistanceRecord{40.0, 30, last.time, kStart + 8 * 86400};
    CapacityTestRecord cut = CapacityTest(kStart + 8 * 86400, 4800);
    cut.kind = "cut-out-under-load";
    cut.temperature = 5.5;
    cut.limitingCellStateOfCharge = 52.0;
    last.capacityTests = {cut};
    ASSERT_TRUE(store.StoreDiagnosis(last));
    DiagnosisRecord first = Visit("P1", kStart + 10 * 86400, "good");
    // Diagnosed later, on day 10, but over the visit that began at kStart, so its 20.0 replaces
    // the 40.0. Going by the time of the diagnosis or by the order of storing would keep the wrong
    // one.
    first.resistances[3] = ResistanceRecord{20.0, 25, first.time, kStart};
    ASSERT_TRUE(store.StoreDiagnosis(first));
    DiagnosisRecord later = Visit("P1", kStart + 11 * 86400, "good");
    // Its visit began on day 10, after the one now stored, so the 45.0 is dropped.
    later.resistances[3] = ResistanceRecord{45.0, 40, later.time, kStart + 10 * 86400};
    ASSERT_TRUE(store.StoreDiagnosis(later));

    EXPECT_EQ((*store.FirstResistances("P1"))[3], first.resistances[3]);
    // The two later diagnoses carried no capacity tests, and that must not remove the one already
    // stored.
    EXPECT_EQ(*store.CapacityTests("P1"), std::vector<CapacityTestRecord>{cut});
}

// A schema 5 file's first figures take the range of the diagnosis that stored them (written at
// the same moment); an estimate is a partial test and other tests' kind is not known.
TEST_F(PackStoreTest, SchemaSixMigrationDatesTheFirstFiguresByTheirDiagnosis) {
    {
        // 2 and 4 are SQLite's read-write and create flags. The block ends the connection, so the
        // file is complete and closed before the store opens it.
        auto db = sql::Connection::Open(Path(), 0x00000002 | 0x00000004);
        ASSERT_TRUE(db) << db.error();
        // The steps must run in this order, each one changing the tables the one before has left,
        // until the file has the shape of version 5.
        for (const char* step :
             {schema::kCreateVersion1, schema::kUpgradeToVersion2, schema::kUpgradeToVersion3,
              schema::kUpgradeToVersion4, schema::kUpgradeToVersion5}) {
            ASSERT_TRUE(db->Execute(step));
        }
        // The application id marks the file as a history and user_version as one of schema 5, so
        // opening it starts the upgrade from there. The rows are given by position and must fit
        // version 5's columns. Cell 4's figure, stored at 500, belongs to diagnosis 1, whose range
        // begins at 100; cell 5's, at 900, to diagnosis 2, which begins at 600; no diagnosis was
        // made at 777, the moment of cell 6's.
        const std::string rows =
            "PRAGMA application_id = " + std::to_string(schema::kApplicationId) +
            "; PRAGMA user_version = 5;"
            "INSERT INTO diagnosis VALUES (1, 'P1', 500, 100, 400, 'good', '{}');"
            "INSERT INTO diagnosis VALUES (2, 'P1', 900, 600, 800, 'aged', '{}');"
            "INSERT INTO first_resistance VALUES ('P1', 4, 20.5, 30, 500);"
            "INSERT INTO first_resistance VALUES ('P1', 5, 21.5, 30, 900);"
            "INSERT INTO first_resistance VALUES ('P1', 6, 22.5, 30, 777);"
            "INSERT INTO capacity_test VALUES ('P1', 100, 200, 13000, 100, 1, 0, 4, 0.9, "
            "14000, 1);"
            "INSERT INTO capacity_test VALUES ('P1', 300, 400, 12000, 600, 1, 1, NULL, NULL, "
            "NULL, 1);";
        ASSERT_TRUE(db->Execute(rows.c_str()));
    }
    // Opening for writing is what runs the migration.
    HistoryStore store = OpenOrFail(Path());
    const CellResistances first = *store.FirstResistances("P1");
    // An ASSERT, because the lines below look inside all three optionals.
    ASSERT_TRUE(first[3] && first[4] && first[5]);
    EXPECT_EQ(first[3]->visitStart, std::optional<std::int64_t>(100));
    EXPECT_EQ(first[4]->visitStart, std::optional<std::int64_t>(600));
    EXPECT_EQ(first[5]->visitStart, std::nullopt);  // no diagnosis of its moment
    EXPECT_EQ(first[3]->milliohms, 20.5);
    const std::vector<CapacityTestRecord> tests = *store.CapacityTests("P1");
    ASSERT_EQ(tests.size(), 2u);
    // The tests come ordered by start, so this is the one from 100 and the next is the estimate
    // from 300.
    EXPECT_EQ(tests[0].kind, std::nullopt);
    EXPECT_EQ(tests[0].capacity, 13000);
    EXPECT_EQ(tests[1].kind, std::optional<std::string>("partial"));
    EXPECT_EQ(tests[1].temperature, std::nullopt);
    // The new columns take what a diagnosis gives them, and refuse a kind it never gives.
    DiagnosisRecord next = Visit("P1", 1000, "good");
    // Starts at 950, after both migrated tests, so it is the last in the list read back.
    CapacityTestRecord test = CapacityTest(950, 12500);
    test.kind = "full-to-empty";
    test.temperature = 24.0;
    next.capacityTests = {test};
    ASSERT_TRUE(store.StoreDiagnosis(next));
    EXPECT_EQ(store.CapacityTests("P1")->back(), test);
    // The whole diagnosis is refused because of this one value, and the file must still pass its
    // integrity check after the failed write.
    test.kind = "sideways";
    next.capacityTests = {test};
    EXPECT_FALSE(store.StoreDiagnosis(next));
    EXPECT_TRUE(store.CheckIntegrity());
}

TEST_F(PackStoreTest, PackListAndWhatPruningLeaves) {
    HistoryStore store = OpenOrFail(Path());
    // Readings ten minutes apart, so each falls into a five-minute summary of its own. The third
    // cell climbs from 4100 to 4103 and the full charge capacity from 13000 to 13003, which puts
    // both maxima in the last reading.
    for (int i = 0; i < 4; ++i) {
        Reading r = test::FullReading(kStart + 600 * i, "P1");
        r.cells[2] = 4100 + i;  // the highest cell ever: the last reading's
        r.fullChargeCapacity = 13000 + i;
        if (i == 2) {
            // The last name the pack gives. The reading after it has none, so a summary that took
            // the name from the last reading would come out empty.
            r.deviceName = "Tavrin\xE9 2";
        } else if (i == 3) {
            r.deviceName.reset();  // the cycle's name went unanswered
        }
        ASSERT_TRUE(store.Append(r));
    }
    ASSERT_TRUE(store.Append(test::FullReading(kStart + 30, "P2")));
    // A reading without a serial number belongs to no pack: it must not appear in the list, but
    // pruning counts it.
    Reading silent;
    silent.time = kStart + 40;
    silent.port = "/dev/ttyUSB1";
    ASSERT_TRUE(store.Append(silent));
    ASSERT_TRUE(store.SetPackDescription({"P0", Chemistry::Nmc, 5000}));  // no reading yet
    ASSERT_TRUE(store.SetPackDescription({"P1", std::nullopt, 14000}));
    DiagnosisRecord visit = Visit("P1", kStart + 7200, "aged");
    visit.capacityTests = {CapacityTest(kStart, 10000)};
    visit.resistances[9] = ResistanceRecord{20, 25, kStart + 7200};
    ASSERT_TRUE(store.StoreDiagnosis(visit));

    auto packs = store.ListPacks();
    ASSERT_TRUE(packs) << packs.error();
    // Sorted by serial number: P0, known only from its description, then P1 and P2. The checks
    // below go by position.
    ASSERT_EQ(packs->size(), 3u);
    const PackSummary& p0 = (*packs)[0];
    EXPECT_EQ(p0.serialNumber, "P0");
    EXPECT_EQ(p0.chemistry, Chemistry::Nmc);
    EXPECT_EQ(p0.readings, 0);
    // No reading means no first time, while a missing device name is an empty text.
    EXPECT_FALSE(p0.firstTime);
    EXPECT_EQ(p0.deviceName, "");
    const PackSummary& p1 = (*packs)[1];
    EXPECT_EQ(p1.serialNumber, "P1");
    // P1 was described by its capacity only, so its chemistry stays unknown.
    EXPECT_FALSE(p1.chemistry);
    EXPECT_EQ(p1.ratedCapacity, 14000);
    EXPECT_EQ(p1.readings, 4);
    EXPECT_EQ(p1.firstTime, kStart);
    EXPECT_EQ(p1.lastTime, kStart + 1800);
    EXPECT_EQ(p1.highestFullChargeCapacity, 13003);
    EXPECT_EQ(p1.highestCell, 4103);
    EXPECT_EQ(p1.deviceName, "Tavrin\xE9 2");  // the latest reading that names one
    EXPECT_EQ(p1.lastVerdict, (StoredVerdict{kStart + 7200, "aged"}));
    EXPECT_EQ((*packs)[2].serialNumber, "P2");
    EXPECT_EQ((*packs)[2].readings, 1);
    // One pack found alone is its entry of the list.
    const auto ExpectFoundAlone = [&store](const std::vector<PackSummary>& list) {
        for (const PackSummary& pack : list) {
            SCOPED_TRACE(pack.serialNumber);
            auto found = store.FindPackSummary(pack.serialNumber);
            ASSERT_TRUE(found) << found.error();
            EXPECT_EQ(*found, pack);
        }
        EXPECT_FALSE(*store.FindPackSummary("P9"));
    };
    ExpectFoundAlone(*packs);

    // Retention deletes readings only: the description, the visits and what they found stay,
    // and so does the highest cell, from the five-minute summaries.
    ASSERT_EQ(*store.PruneBefore(kStart + 100000), 6);
    auto after = store.ListPacks();
    ASSERT_TRUE(after) << after.error();
    // P2 is still listed although its only reading is gone and it has neither description nor
    // visit.
    ASSERT_EQ(after->size(), 3u);
    const PackSummary& pruned = (*after)[1];
    EXPECT_EQ(pruned.readings, 0);
    EXPECT_FALSE(pruned.lastTime);
    EXPECT_EQ(pruned.ratedCapacity, 14000);
    // The reading that held 4103 has been deleted, so the figure can no longer come from the
    // readings themselves.
    EXPECT_EQ(pruned.highestCell, 4103);
    EXPECT_EQ(pruned.lastVerdict, p1.lastVerdict);
    EXPECT_EQ(*store.CapacityTests("P1"), visit.capacityTests);
    EXPECT_EQ((*store.FirstResistances("P1"))[9], visit.resistances[9]);
    ExpectFoundAlone(*after);
}

TEST_F(PackStoreTest, ReadOnlyStoreReadsButNeverWrites) {
    {
        // The file must exist with something in it before it is opened for reading; the block
        // closes the writing store again.
        HistoryStore store = OpenOrFail(Path());
        ASSERT_TRUE(store.SetPackDescription({"P1", Chemistry::Lfp, 100000}));
    }
    auto reader = HistoryStore::OpenReadOnly(Path());
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_EQ((*reader->FindPackDescription("P1"))->chemistry, Chemistry::Lfp);
    DiagnosisRecord visit = Visit("P1", kStart, "good");
    // Each write has to fail through its result. The same store goes on answering lookups in
    // between, as the empty verdict below shows.
    EXPECT_FALSE(reader->StoreDiagnosis(visit));
    EXPECT_FALSE(reader->SetPackDescription({"P1", Chemistry::Nmc, std::nullopt}));
    EXPECT_FALSE(*reader->LastVerdict("P1"));
    EXPECT_FALSE(reader->AddVisitEdit("P1", {VisitEdit::Kind::Split, kStart}));
    EXPECT_FALSE(reader->SetVisitChoice("P1", VisitChoice{kStart, kStart + 1}));
    IssuedReport report{0, "P1", kStart, std::nullopt, std::nullopt, "", "good", std::nullopt};
    EXPECT_FALSE(reader->StoreIssuedReport(report));
    // The id is written into the record only when storing succeeds, so 0 still means not stored.
    EXPECT_EQ(report.id, 0);
}

TEST_F(PackStoreTest, ReadingTimesOfOnePackInARange) {
    HistoryStore store = OpenOrFail(Path());
    const std::string serial = "S\xE9rie 7";
    // Out of order and with one second twice. Append keeps both readings of that second, where an
    // import would skip the repeat, and the times must come back sorted with the double in place.
    for (const std::int64_t t : {30, 10, 20, 20}) {
        ASSERT_TRUE(store.Append(test::FullReading(kStart + t, serial)));
    }
    ASSERT_TRUE(store.Append(test::FullReading(kStart + 15, "other")));
    EXPECT_EQ(*store.ReadingTimes(serial),
              (std::vector<std::int64_t>{kStart + 10, kStart + 20, kStart + 20, kStart + 30}));
    // The upper end belongs to the range: both readings at +20 are in, the one at +10 is out. The
    // other pack's reading at +15 lies inside the range and must not show up.
    EXPECT_EQ(*store.ReadingTimes(serial, kStart + 11, kStart + 20),
              (std::vector<std::int64_t>{kStart + 20, kStart + 20}));
    EXPECT_TRUE(store.ReadingTimes("none")->empty());
}

// Readings of P1 at kStart, +100 and +200: an edit of the other kind at the same reading
// takes the earlier one back; an edit between readings is kept at the reading after it.
TEST_F(PackStoreTest, VisitEditsTakeBackAnEditOfTheOtherKind) {
    using Kind = VisitEdit::Kind;
    // An edit together with the pack it is made on, as one case also edits P2.
    struct Step {
        std::string serial;
        VisitEdit edit;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<VisitEdit> expected;  // P1's, as stored
    };
    const auto at = [](Kind kind, std::int64_t offset) { return VisitEdit{kind, kStart + offset}; };
    // Each list of steps runs from the first to the last. A split at +150 meets no reading and
    // moves to +200, which is why the join that undoes it is given at +200. In the case taken back
    // and made again, the first join is used up by cancelling the split and only the second is
    // stored.
    const Case cases[] = {
        {"a join of the visit a split made undoes the split",
         {{"P1", at(Kind::Split, 100)}, {"P1", at(Kind::Join, 100)}},
         {}},
        {"a split where a join was undoes the join",
         {{"P1", at(Kind::Join, 100)}, {"P1", at(Kind::Split, 100)}},
         {}},
        {"the same edit twice is kept once",
         {{"P1", at(Kind::Split, 100)}, {"P1", at(Kind::Split, 100)}},
         {at(Kind::Split, 100)}},
        {"a split between readings is kept at the next reading",
         {{"P1", at(Kind::Split, 150)}},
         {at(Kind::Split, 200)}},
        {"the join of the visit it made takes it back",
         {{"P1", at(Kind::Split, 150)}, {"P1", at(Kind::Join, 200)}},
         {}},
        {"taken back, then made again",
         {{"P1", at(Kind::Split, 100)}, {"P1", at(Kind::Join, 100)}, {"P1", at(Kind::Join, 100)}},
         {at(Kind::Join, 100)}},
        {"edits at other times stay, oldest first",
         {{"P1", at(Kind::Join, 200)}, {"P1", at(Kind::Split, 100)}},
         {at(Kind::Split, 100), at(Kind::Join, 200)}},
        {"past the last reading the time is kept",
         {{"P1", at(Kind::Split, 500)}},
         {at(Kind::Split, 500)}},
        {"another pack's edit is its own",
         {{"P1", at(Kind::Split, 100)}, {"P2", at(Kind::Join, 100)}},
         {at(Kind::Split, 100)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Edits act on those already stored, so each case needs a store of its own.
        test::TempFolder folder;
        HistoryStore store = OpenOrFail(folder.File("history.sqlite3"));
        // The readings go in before the edits, since an edit's time is matched to the pack's
        // readings at the moment it is added.
        for (const std::int64_t t : {0, 100, 200}) {
            ASSERT_TRUE(store.Append(test::FullReading(kStart + t, "P1")));
        }
        for (const Step& step : c.steps) {
            const Status added = store.AddVisitEdit(step.serial, step.edit);
            ASSERT_TRUE(added) << added.error();
        }
        auto edits = store.VisitEdits("P1");
        ASSERT_TRUE(edits) << edits.error();
        // The order counts in this comparison: the edits must come back by time, not in the order
        // they were made.
        EXPECT_EQ(*edits, c.expected);
    }
}

TEST_F(PackStoreTest, VisitChoiceIsSetReplacedAndForgotten) {
    HistoryStore store = OpenOrFail(Path());
    const std::string serial = "S\xE9rie 7";
    EXPECT_FALSE(*store.FindVisitChoice(serial));
    ASSERT_TRUE(store.SetVisitChoice(serial, std::nullopt));  // nothing to forget: no error
    ASSERT_TRUE(store.SetVisitChoice(serial, VisitChoice{kStart, kStart + 86400}));
    ASSERT_TRUE(store.SetVisitChoice("other", VisitChoice{kStart + 1, kStart + 2}));
    // Replaces both moments of the earlier choice; a pack has at most one.
    ASSERT_TRUE(store.SetVisitChoice(serial, VisitChoice{kStart + 100, kStart + 9 * 86400}));
    EXPECT_EQ(*store.FindVisitChoice(serial), (VisitChoice{kStart + 100, kStart + 9 * 86400}));
    ASSERT_TRUE(store.SetVisitChoice(serial, std::nullopt));
    EXPECT_FALSE(*store.FindVisitChoice(serial));
    // Forgetting one pack's choice must leave the other pack's in place.
    EXPECT_EQ(*store.FindVisitChoice("other"), (VisitChoice{kStart + 1, kStart + 2}));
}

TEST_F(PackStoreTest, IssuedReportsAreListedLatestFirst) {
    HistoryStore store = OpenOrFail(Path());
    const std::string serial = "S\xE9rie 7";
    // The note holds a line break and a later one holds UTF-8, while the serial number is Latin-1:
    // all have to come back byte for byte.
    IssuedReport first{0,
                       serial,
                       kStart + 100,
                       kStart,
                       kStart + 50,
                       "Cell 4 replaced.\nThanks",
                       "aged",
                       VisitChoice{kStart, kStart + 40}};
    IssuedReport open{0,  serial, kStart + 300, std::nullopt, std::nullopt,
                      "", "good", std::nullopt};
    IssuedReport again{0,      serial,       kStart + 300,
                       kStart, std::nullopt, "Printed again \xC3\xA9",
                       "good", std::nullopt};
    IssuedReport other{0,  "other", kStart + 400, std::nullopt, std::nullopt,
                       "", "good",  std::nullopt};
    // Pointers, because storing writes the id into each record and the comparison below includes
    // the ids. The order of storing matters as well: again has to follow open for the tie at +300
    // to be decided its way.
    for (IssuedReport* report : {&first, &open, &again, &other}) {
        auto id = store.StoreIssuedReport(*report);
        ASSERT_TRUE(id) << id.error();
        EXPECT_EQ(report->id, *id);
    }
    auto reports = store.IssuedReports(serial);
    // The other pack's report, at +400, is the latest of all and must not be in this list.
    ASSERT_TRUE(reports) << reports.error();
    // The same time: the one stored later comes first.
    EXPECT_EQ(*reports, (std::vector<IssuedReport>{again, open, first}));
    EXPECT_TRUE(store.IssuedReports("none")->empty());
}

TEST(Chemistry, NamesReadBackInAnyCase) {
    // Every name the program writes must be read back as the same value; a new chemistry has to be
    // added to this list to be covered.
    for (const Chemistry c : {Chemistry::Nmc, Chemistry::Lfp}) {
        EXPECT_EQ(ParseChemistry(ChemistryName(c)), c);
    }
    EXPECT_EQ(ParseChemistry("LFP"), Chemistry::Lfp);
    // An unknown name gives no value instead of falling back to one of the known chemistries.
    EXPECT_FALSE(ParseChemistry("nca"));
    EXPECT_FALSE(ParseChemistry(""));
}

}  // namespace
}  // namespace bms::history
