// The demo's pre-filled history, held against the diagnosis: the first visit shows the
// planted weak cell and a capacity test, the second the cell replaced and a test of its own,
// and it ends just before now with the live board's pack identity.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "HistoryTestSupport.h"
#include "PlantedPack.h"
#include "diagnosis/DiagnosisJson.h"
#include "history/IsoTime.h"
#include "packsim/DemoVisits.h"
#include "sim/PackProfile.h"

namespace bms::test {
namespace {

using diagnosis::Diagnosis;
using diagnosis::FindingKind;

constexpr std::int64_t kNow = 1'790'000'000;

Diagnosis DiagnoseVisit(const packsim::DemoVisit& visit, const std::string& serialNumber) {
    diagnosis::PackSeries series;
    for (const history::Reading& r : visit.readings) {
        series.Add(r);
    }
    return diagnosis::Diagnose(series, serialNumber, {});
}

bool HasCompleteTest(const Diagnosis& d) {
    for (const diagnosis::CapacityTest& test : d.capacityTests) {
        if (test.complete && !test.estimate) {
            return true;
        }
    }
    return false;
}

TEST(DemoVisitsTest, WeakCellAtTheFirstVisitReplacedByTheSecond) {
    const packsim::DemoPack pack = packsim::DemoPackOf(sim::ExtendedProfile());
    const std::vector<packsim::DemoVisit> visits = packsim::MakeDemoVisits(pack, kNow);
    ASSERT_EQ(visits.size(), 2u);
    const packsim::DemoVisit& before = visits[0];
    const packsim::DemoVisit& after = visits[1];

    // Two visits by the history's rule (more than 12 hours apart), a few weeks apart, the
    // second ending just before now so that a live reading comes after it.
    EXPECT_GT(after.start - before.end, 12 * 3600);
    EXPECT_GE(after.start - before.start, 14 * 24 * 3600);
    EXPECT_LT(after.end, kNow);
    EXPECT_GE(after.end, kNow - 60);
    for (const packsim::DemoVisit& visit : visits) {
        std::int64_t previous = visit.start - 1;
        for (const history::Reading& r : visit.readings) {
            ASSERT_GT(r.time, previous);
            previous = r.time;
            ASSERT_EQ(r.serialNumber, pack.serialNumber);
            ASSERT_EQ(r.deviceName, pack.deviceName);
            ASSERT_EQ(r.batteryCode, pack.batteryCode);
            ASSERT_EQ(r.utcOffset, history::LocalUtcOffset(r.time));
        }
    }
    // The pre-fill stays small: a reading every few seconds only while current flows.
    EXPECT_LT(before.readings.size() + after.readings.size(), 20000u);

    const Diagnosis first = DiagnoseVisit(before, pack.serialNumber);
    SCOPED_TRACE(diagnosis::DiagnosisReport(first));
    const diagnosis::Finding* weak =
        FindingOf(first, FindingKind::HighResistance, packsim::kDemoWeakCell);
    ASSERT_NE(weak, nullptr);
    EXPECT_NE(weak->severity, diagnosis::Severity::Watch);
    EXPECT_TRUE(HasCompleteTest(first));

    const Diagnosis second = DiagnoseVisit(after, pack.serialNumber);
    SCOPED_TRACE(diagnosis::DiagnosisReport(second));
    EXPECT_TRUE(HasCompleteTest(second));
    for (const diagnosis::Finding& f : second.findings) {
        EXPECT_NE(f.kind, FindingKind::HighResistance) << f.rule;
    }
    ASSERT_TRUE(second.cells[packsim::kDemoWeakCell - 1].relativeResistance.has_value());
    EXPECT_LT(*second.cells[packsim::kDemoWeakCell - 1].relativeResistance, 1.25);

    // Besides the weak cell the pack is healthy: its cells differ by the model's spread of
    // about 1 % in capacity, which each test measures, and no other cell is named at either
    // visit (the pack as a whole may still be named, e.g. for the board's stale capacity).
    for (int visit = 1; visit <= 2; ++visit) {
        SCOPED_TRACE("visit " + std::to_string(visit));
        const Diagnosis& d = visit == 1 ? first : second;
        const packsim::Simulation truth(packsim::DemoVisitDescription(pack, visit), 0);
        std::vector<double> capacities;
        for (int c = 1; c <= packsim::kCells; ++c) {
            capacities.push_back(truth.CellCapacityMah(c));
        }
        std::vector<double> sorted = capacities;
        std::sort(sorted.begin(), sorted.end());
        const double median = (sorted[4] + sorted[5]) / 2;
        for (int c = 1; c <= packsim::kCells; ++c) {
            const auto& relative = d.cells[static_cast<std::size_t>(c - 1)].relativeCapacity;
            ASSERT_TRUE(relative.has_value()) << c;
            EXPECT_NEAR(*relative, capacities[static_cast<std::size_t>(c - 1)] / median, 0.02) << c;
        }
        for (const diagnosis::Finding& f : d.findings) {
            EXPECT_TRUE(!f.cell || (visit == 1 && f.cell == packsim::kDemoWeakCell)) << f.rule;
        }
    }
}

// The visits carry the texts the window's decoding makes of the live board's answers, so
// that the shown pack's Trends window finds them: 0xFF bytes left out of the serial number,
// every text ending at its first zero character.
TEST(DemoVisitsTest, PackIdentityAsTheWindowReadsTheBoard) {
    sim::PackProfile odd = sim::ExtendedProfile();
    odd.serialNumber = std::string(
        "TV15\xFF"
        "A19",
        8);
    odd.batteryCode = std::string("AIJ\0XYZ", 7);
    for (const sim::PackProfile& profile : {sim::ExtendedProfile(), sim::BasicProfile(), odd}) {
        CBatteryData record;
        const CycleOutcome outcome = DecodeCycle(record, profile, {}, kNow);
        const history::Reading live = history::TakeReading(record, outcome, "/dev/pts/9");
        const packsim::DemoPack pack = packsim::DemoPackOf(profile);
        EXPECT_EQ(live.serialNumber.value_or(""), pack.serialNumber);
        EXPECT_EQ(live.deviceName.value_or(""), pack.deviceName);
        EXPECT_EQ(live.batteryCode.value_or(""), pack.batteryCode);
    }
    packsim::PackDescription model;
    std::string error;
    ASSERT_TRUE(packsim::LoadPackDescription(
        BMS_TEST_SOURCE_DIR "/src/sim/packs/model-weak-cell.pack", model, error))
        << error;
    const packsim::DemoPack fromModel = packsim::DemoPackOf(model);
    EXPECT_EQ(fromModel.serialNumber, "SIMNMC14K0002");
    EXPECT_EQ(fromModel.fullChargeMah, 14000);
}

TEST(DemoVisitsTest, LiveBoardGoesOnFromTheSecondVisitWithoutContradictingIt) {
    const packsim::DemoPack pack = packsim::DemoPackOf(sim::ExtendedProfile());
    const std::vector<packsim::DemoVisit> visits = packsim::MakeDemoVisits(pack, kNow);
    ASSERT_EQ(visits.size(), 2u);
    // Three hours of the live board, read as it answers (every 3 s), from now on: a rest,
    // then its charger.
    packsim::Simulation live(packsim::DemoLiveDescription(pack), 0);
    const double start = packsim::DemoLiveStartSeconds(pack);
    std::vector<history::Reading> liveReadings;
    for (int n = 0; n < 3600; ++n) {
        live.AdvanceTo(start + 3.0 * n);
        history::Reading r = live.MeasureNow();
        r.time = kNow + 3 * n;
        liveReadings.push_back(std::move(r));
    }
    ASSERT_FALSE(liveReadings.empty());
    const history::Reading& last = visits[1].readings.back();
    const history::Reading& first = liveReadings.front();
    EXPECT_EQ(first.serialNumber.value_or(""), pack.serialNumber);
    // The live pack rests where the visit left it: each cell within a few millivolts.
    for (std::size_t c = 0; c < first.cells.size(); ++c) {
        ASSERT_TRUE(first.cells[c] && last.cells[c]);
        EXPECT_NEAR(*first.cells[c], *last.cells[c], 25) << "cell " << c + 1;
    }
    // The second visit and the live readings diagnosed as one visit: no cell judged beyond
    // watch, and no lamp lit outside its normal context.
    packsim::DemoVisit joined = visits[1];
    joined.readings.insert(joined.readings.end(), liveReadings.begin(), liveReadings.end());
    const Diagnosis d = DiagnoseVisit(joined, pack.serialNumber);
    for (const diagnosis::Finding& f : d.findings) {
        EXPECT_NE(f.kind, FindingKind::Protection) << f.rule;
        if (f.cell) {
            EXPECT_EQ(f.severity, diagnosis::Severity::Watch) << f.rule;
        }
    }
}

TEST(DemoVisitsTest, PrefillWritesBothVisitsOrNothing) {
    TempFolder folder;
    const packsim::DemoPack pack = packsim::DemoPackOf(sim::ExtendedProfile());

    // Cancelled (the window closed first): no file is made.
    const std::string cancelledPath = folder.File("cancelled.sqlite3");
    const std::atomic<bool> cancel{true};
    EXPECT_FALSE(packsim::PrefillDemoHistory(cancelledPath, pack, kNow, {}, &cancel));
    EXPECT_FALSE(std::filesystem::exists(cancelledPath));

    const std::string path = folder.File("demo.sqlite3");
    const history::Status written = packsim::PrefillDemoHistory(path, pack, kNow);
    ASSERT_TRUE(written) << written.error();
    auto store = history::HistoryStore::OpenReadOnly(path);
    ASSERT_TRUE(store) << store.error();
    history::ReadingFilter filter;
    filter.serialNumber = pack.serialNumber;
    const auto stored = store->Query(filter);
    ASSERT_TRUE(stored) << stored.error();
    const std::vector<packsim::DemoVisit> visits = packsim::MakeDemoVisits(pack, kNow);
    ASSERT_EQ(visits.size(), 2u);
    ASSERT_EQ(stored->size(), visits[0].readings.size() + visits[1].readings.size());
    EXPECT_EQ(stored->front().time, visits[0].start);
    const auto latest = store->LatestReading(pack.serialNumber);
    ASSERT_TRUE(latest && *latest);
    EXPECT_EQ((*latest)->time, visits[1].end);

    const std::string unwritable = folder.File("no-such-folder/demo.sqlite3");
    const history::Status refused = packsim::PrefillDemoHistory(unwritable, pack, kNow);
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.error().find(unwritable), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace bms::test
