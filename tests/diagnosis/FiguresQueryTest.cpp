// The store's figures-only read against its whole readings: the same readings in the same
// order under every filter, and from them the same series and the same diagnosis, on a pack
// model's history of two packs with ties in time, gaps, lamps and readings without a pack.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "PlantedPack.h"
#include "diagnosis/DiagnosisJson.h"
#include "history/HistoryStore.h"

namespace bms::test {
namespace {

using diagnosis::PackSeries;
using diagnosis::Sample;

// The byte C9 alone is not valid UTF-8, so this name shows whether the serial number is converted
// on the way in and back on the way out. The tests filter by it and use it as a map key, so both
// reads must return exactly these bytes. History builds the readings under these names, the
// fixture stores them, and the tests compare what the store returns with the same readings in
// memory.
const std::string kPackA = "PACK-\xC9";  // Latin-1: stored as UTF-8
const std::string kPackB = "PACK-B";

// One simulated run gives the readings of both packs. Pack A gets them all with planted oddities,
// pack B every third, and every 500th appears once more without a serial number. The order of
// push_back is the order in which they are stored.
std::vector<history::Reading> History() {
    packsim::PackDescription d;
    d.seed = 11;
    d.startSoc = 0.5;
    d.voltageNoiseMv = 0.5;
    d.currentNoiseMa = 10;
    d.cellCapacityMah = 6000;
    d.steps = {Rest(3600),     Ride(10, 1800),      Rest(4 * 3600),
               Ride(10, 1800), Rest(3600),          ChargeFull(7, 4.2, 0.5),
               Rest(3600),     DischargeTo(7, 3.0), Rest(3600)};
    const PlantedRun run = RunPack(d, 16 * 3600, true);
    std::vector<history::Reading> readings;
    for (std::size_t i = 0; i < run.readings.size(); ++i) {
        history::Reading a = run.readings[i];
        a.serialNumber = kPackA;
        // Changes halfway, so that a series which kept the first offset instead of the last would
        // be noticed.
        a.utcOffset = i < run.readings.size() / 2 ? 3600 : 7200;
        // Lamps, gaps and values out of a sample's range, now and then.
        a.flags[6] = i % 7 == 0;
        // Flags 7 and 9 are left without a value where they are not lit, while 0 and 6 are plainly
        // false. Both forms have to count as unlit.
        a.flags[7] = i % 11 == 0 ? std::optional<bool>(true) : std::nullopt;
        a.flags[0] = i % 5 == 0;
        a.flags[9] = i % 19 == 0 ? std::optional<bool>(true) : std::nullopt;
        // The divisors are primes, so the oddities also meet: 13 and 17 coincide at 0, 221, 442
        // and so on.
        if (i % 13 == 0) {
            a.cells[3].reset();
            a.current.reset();
            a.capacityLeft.reset();
        }
        if (i % 23 == 0) {
            a.extended.reset();
        }
        if (i % 17 == 0) {
            // 40000 is above the signed 16-bit limit of 32767, and 200 is more than a full charge
            // in percent. The zero cell further down is a value that was read, unlike the reset
            // ones.
            a.temperatureTenths = 40000;
            a.stateOfCharge = 200;
            a.fullChargeCapacity.reset();
            a.cells[9] = 0;
        }
        readings.push_back(a);
        // A second pack at the same times: ties, broken by the order recorded.
        if (i % 3 == 0) {
            // Taken from the run and not from `a`, so pack B does not inherit the gaps planted
            // above.
            history::Reading b = run.readings[i];
            b.serialNumber = kPackB;
            b.current = b.current.value_or(0) / 2;
            b.flags[7] = true;
            readings.push_back(b);
        }
        // These belong in a query without a pack filter, but in no pack's diagnosis.
        if (i % 500 == 0) {
            history::Reading none = run.readings[i];
            none.serialNumber.reset();
            readings.push_back(none);
        }
    }
    return readings;
}

// The fatal assertions return from this function alone; the caller goes on with the next pack. The
// sizes must agree before samples are compared by index.
void ExpectSameSeries(const PackSeries& whole, const PackSeries& figures, const std::string& pack) {
    SCOPED_TRACE(pack);
    EXPECT_EQ(whole.highestCellMv(), figures.highestCellMv());
    EXPECT_EQ(whole.highestFullCharge(), figures.highestFullCharge());
    EXPECT_EQ(whole.lastUtcOffset(), figures.lastUtcOffset());
    ASSERT_EQ(whole.samples().size(), figures.samples().size());
    for (std::size_t i = 0; i < whole.samples().size(); ++i) {
        const Sample& w = whole.samples()[i];
        const Sample& f = figures.samples()[i];
        // One check for all fields, so the first sample that differs ends the comparison instead
        // of filling the log with thousands of lines.
        ASSERT_TRUE(w.time == f.time && w.current == f.current &&
                    w.capacityLeft == f.capacityLeft && w.fullCharge == f.fullCharge &&
                    w.cells == f.cells && w.temperatureTenths == f.temperatureTenths &&
                    w.stateOfCharge == f.stateOfCharge && w.lamps == f.lamps &&
                    w.allCells == f.allCells && w.extended == f.extended)
            << "sample " << i << " at " << w.time;
    }
}

// Gives each test a fresh database with the same history and the readings behind it. The writing
// store is closed when SetUp ends, so the tests open the file read-only.
class FiguresQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = ::testing::TempDir() + "figures-" + std::to_string(getpid()) + ".sqlite3";
        readings_ = History();
        auto store = history::HistoryStore::Open(path_);
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE(store->AppendAll(readings_));
    }
    void TearDown() override {
        // The path is the same for all tests of the process. A file left behind would have the
        // next SetUp append a second copy of the history.
        std::filesystem::remove(path_);
        // SQLite may leave these side files in write-ahead mode; removing one that is not there
        // does no harm.
        std::filesystem::remove(path_ + "-wal");
        std::filesystem::remove(path_ + "-shm");
    }

    std::string path_;
    std::vector<history::Reading> readings_;
};

TEST_F(FiguresQueryTest, SameReadingsInTheSameOrderAndTheSameSeries) {
    // The history has to span more than three pages, so that the step from page to page is tested,
    // including ties in time.
    ASSERT_GT(readings_.size(), 3u * history::HistoryStore::kQueryPageRows);
    const std::int64_t first = readings_.front().time;
    const std::int64_t last = readings_.back().time;
    struct Case {
        const char* name;
        history::ReadingFilter filter;
    };
    const Case cases[] = {
        {"all", {}},
        {"one pack", {kPackA, std::nullopt, std::nullopt}},
        {"the other pack in a range", {kPackB, first + 600, last - 600}},
        {"since", {std::nullopt, first + 3600, std::nullopt}},
        {"until", {std::nullopt, std::nullopt, first + 3600}},
        {"a pack never seen", {std::string("NONE"), std::nullopt, std::nullopt}},
    };
    auto store = history::HistoryStore::OpenReadOnly(path_);
    ASSERT_TRUE(store) << store.error();
    // For each filter the whole readings are read twice, for the series and for the lamps, and
    // then compared with the figures. The unknown pack must give empty results on both sides.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int64_t> wholeIds;
        std::vector<std::int64_t> figureIds;
        std::map<std::string, PackSeries> whole;
        std::map<std::string, PackSeries> figures;
        ASSERT_TRUE(store->Query(c.filter, [&](const history::Reading& r) {
            wholeIds.push_back(r.id);
            // Readings without a serial number are gathered under the empty name, so they are
            // compared too.
            whole[r.serialNumber.value_or("")].Add(r);
            return true;
        }));
        std::map<std::int64_t, std::uint16_t> wholeLamps;
        ASSERT_TRUE(store->Query(c.filter, [&](const history::Reading& r) {
            std::uint16_t lit = 0;
            for (std::size_t k = 0; k < r.flags.size(); ++k) {
                // Packs the lamps into one word with flag k at bit k: flags 0 and 6 lit give 1 +
                // 64 = 65. A flag without a value adds nothing.
                lit = static_cast<std::uint16_t>(lit | (r.flags[k].value_or(false) ? 1u << k : 0u));
            }
            wholeLamps[r.id] = lit;
            return true;
        }));
        ASSERT_TRUE(store->QueryFigures(c.filter, [&](const history::ReadingFigures& f) {
            // An id that the whole read did not return would be compared with 0 here; the
            // comparison of the id lists then reports it.
            EXPECT_EQ(f.lampsLit, wholeLamps[f.id]) << "reading " << f.id;
            figureIds.push_back(f.id);
            figures[f.serialNumber.value_or("")].Add(f);
            return true;
        }));
        // Equal lists mean the same readings in the same order, with none twice and none left out.
        EXPECT_EQ(wholeIds, figureIds);
        ASSERT_EQ(whole.size(), figures.size());
        for (const auto& [pack, series] : whole) {
            ASSERT_EQ(figures.count(pack), 1u) << pack;
            ExpectSameSeries(series, figures.at(pack), pack);
        }
    }
}

TEST_F(FiguresQueryTest, StopsWhereTheCallerSays) {
    auto store = history::HistoryStore::OpenReadOnly(path_);
    ASSERT_TRUE(store) << store.error();
    // Five rows into the second page, so the stop has to work after a page change and not just
    // within the first.
    const std::size_t stopAt = history::HistoryStore::kQueryPageRows + 5;
    std::size_t handed = 0;
    ASSERT_TRUE(
        store->QueryFigures({}, [&](const history::ReadingFigures&) { return ++handed < stopAt; }));
    EXPECT_EQ(handed, stopAt);
}

TEST_F(FiguresQueryTest, StoreDiagnosisIsTheDiagnosisOfTheWholeReadings) {
    std::map<std::string, PackSeries> series;
    for (const history::Reading& r : readings_) {
        // Readings without a pack are left out, as the store's diagnosis is expected to cover the
        // two named packs and nothing else.
        if (r.serialNumber) {
            series[*r.serialNumber].Add(r);
        }
    }
    auto store = history::HistoryStore::OpenReadOnly(path_);
    ASSERT_TRUE(store) << store.error();
    const auto all = diagnosis::DiagnoseStore(
        *store, {}, [](const std::string&) { return diagnosis::PackFacts{}; });
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 2u);
    for (const diagnosis::Diagnosis& d : *all) {
        ASSERT_EQ(series.count(d.serialNumber), 1u) << d.serialNumber;
        EXPECT_EQ(diagnosis::DiagnosisToJson(d),
                  diagnosis::DiagnosisToJson(
                      diagnosis::Diagnose(series.at(d.serialNumber), d.serialNumber, {})));
    }
    // Two empty diagnoses would also be equal, so the first must contain a test, a finding or an
    // accepted step.
    EXPECT_GT((*all)[0].capacityTests.size() + (*all)[0].findings.size() +
                  static_cast<std::size_t>((*all)[0].acceptedSteps),
              0u);
}

// A sample keeps each figure in the board's 16-bit word and the time in 32 bits: what the word
// holds comes back as it was, what it cannot hold reads as missing, never as a wrapped value.
TEST(PackSeriesTest, SampleKeepsWhatTheBoardsWordsHoldAndNothingWrapped) {
    history::Reading r;
    r.time = 1'780'000'000;
    r.extended = true;
    r.flags[0] = true;  // Temperature Error
    r.flags[6] = true;  // Over Voltage
    r.flags[9] = true;  // Over Current Discharge
    struct Case {
        std::optional<std::int32_t> value;
        std::int32_t current, capacity;  // as a sample reads them back
    };
    // The same number is put in as current and as capacity. The current is signed and holds -32767
    // to 32767; a capacity is unsigned and holds 0 to 65534. The values -32768 and 65535 at the
    // edges read as missing.
    const Case cases[] = {
        {32767, 32767, 32767},
        {-32767, -32767, Sample::kNone},
        {-32768, Sample::kNone, Sample::kNone},
        {65534, Sample::kNone, 65534},
        {65535, Sample::kNone, Sample::kNone},
        {0, 0, 0},
        {std::nullopt, Sample::kNone, Sample::kNone},
    };
    PackSeries series;
    for (const Case& c : cases) {
        r.current = c.value;
        r.capacityLeft = c.value;
        r.fullChargeCapacity = c.value;
        // The readings share one time, and each is still added, so back() is the sample of this
        // case.
        series.Add(r);
        const Sample& s = series.samples().back();
        const std::string value = c.value ? std::to_string(*c.value) : "none";
        EXPECT_EQ(std::int32_t(s.current), c.current) << value;
        EXPECT_EQ(s.HasCurrent(), c.current != Sample::kNone) << value;
        EXPECT_EQ(std::int32_t(s.capacityLeft), c.capacity) << value;
        EXPECT_EQ(std::int32_t(s.fullCharge), c.capacity) << value;
        EXPECT_EQ(std::int64_t(s.time), r.time);
        EXPECT_TRUE(s.extended);
        // Lit flags 0 and 9 appear as bits 0 and 9, that is 1 and 512, and flag 6 as kOverVoltage.
        // The exact comparison also rules out any further bit.
        EXPECT_EQ(s.lamps, (1u << 0) | Sample::kOverVoltage | (1u << 9));
        EXPECT_FALSE(s.lamps & Sample::kUnderVoltage);
    }
    // Times a sample cannot hold are left out, not wrapped into another time.
    const std::size_t held = series.samples().size();
    // One below and one above what 32 unsigned bits hold, which is 0 to 4294967295.
    for (const std::int64_t outside : {std::int64_t{-1}, std::int64_t{1} << 32}) {
        r.time = outside;
        series.Add(r);
    }
    r.time = (std::int64_t{1} << 32) - 1;
    series.Add(r);
    // One more than before: the last time that fits was added, and the two outside were not.
    ASSERT_EQ(series.samples().size(), held + 1);
    EXPECT_EQ(std::int64_t(series.samples().back().time), r.time);
}

}  // namespace
}  // namespace bms::test
