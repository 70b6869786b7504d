// Thinning a long history for a chart: at most two points per pixel column and series, the
// column's lowest and highest in the order they came.

#include "history/ChartThinning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "HistoryTestSupport.h"
#include "history/HistoryStore.h"

namespace bms::history {
namespace {

using Points = std::vector<ChartPoint>;

ChartValues Voltage(std::int32_t mv) {
    ChartValues values;
    values[static_cast<std::size_t>(ChartSeries::PackVoltage)] = mv;
    return values;
}

const Points& PackVoltage(const ChartData& data) {
    return data.series[static_cast<std::size_t>(ChartSeries::PackVoltage)];
}

TEST(ChartThinning, EachColumnKeepsItsLowAndHighInTimeOrder) {
    // 40 seconds over 4 columns: 10 seconds each.
    ChartThinner thinner(0, 39, 4);
    // Column 0: high first, then low.
    thinner.Add(0, Voltage(50));
    thinner.Add(3, Voltage(90));
    thinner.Add(6, Voltage(10));
    thinner.Add(9, Voltage(40));
    // Column 1: one reading.
    thinner.Add(12, Voltage(60));
    // Column 2: none. Column 3: a flat line, and a reading without the value.
    thinner.Add(30, Voltage(70));
    thinner.Add(35, ChartValues{});
    thinner.Add(39, Voltage(70));
    const ChartData data = thinner.Finish();
    EXPECT_EQ(data.readings, 8);
    EXPECT_EQ(PackVoltage(data), (Points{{3, 90}, {6, 10}, {12, 60}, {30, 70}}));
    for (std::size_t s = 0; s < data.series.size(); ++s) {
        if (s != static_cast<std::size_t>(ChartSeries::PackVoltage)) {
            EXPECT_TRUE(data.series[s].empty());
        }
    }
}

TEST(ChartThinning, ManyReadingsBecomeAtMostTwoPointsPerColumnWithTheSpikesKept) {
    constexpr int kColumns = 300;
    constexpr std::int64_t kReadings = 100000;
    ChartThinner thinner(0, kReadings - 1, kColumns);
    for (std::int64_t t = 0; t < kReadings; ++t) {
        std::int32_t mv = 36000 + static_cast<std::int32_t>(t % 7);
        if (t == 4321) {
            mv = 100;  // one reading in 100,000 drops out
        }
        if (t == 77777) {
            mv = 60000;
        }
        thinner.Add(t, Voltage(mv));
    }
    const ChartData data = thinner.Finish();
    const Points& points = PackVoltage(data);
    EXPECT_LE(points.size(), 2u * kColumns);
    EXPECT_GE(points.size(), static_cast<std::size_t>(kColumns));
    EXPECT_NE(std::find(points.begin(), points.end(), ChartPoint{4321, 100}), points.end());
    EXPECT_NE(std::find(points.begin(), points.end(), ChartPoint{77777, 60000}), points.end());
    EXPECT_TRUE(
        std::is_sorted(points.begin(), points.end(),
                       [](const ChartPoint& a, const ChartPoint& b) { return a.time < b.time; }));
}

TEST(ChartThinning, StoreDrawsOnePackOverItsWholeRangeByDefault) {
    test::TempFolder folder;
    auto store = HistoryStore::Open(folder.File("history.sqlite3"));
    ASSERT_TRUE(store) << store.error();
    constexpr std::int64_t kStart = 1797404645;
    for (int i = 0; i < 200; ++i) {
        Reading a = test::FullReading(kStart + i * 5, "A");
        a.cells[2] = 3200 + i;
        a.temperatureTenths = -i;
        ASSERT_TRUE(store->Append(a));
        Reading b = test::FullReading(kStart + i * 5, "B");
        b.cells[2] = 1000;
        ASSERT_TRUE(store->Append(b));
    }
    auto chart = store->Chart("A", std::nullopt, std::nullopt, 20);
    ASSERT_TRUE(chart) << chart.error();
    EXPECT_EQ(chart->since, kStart);
    EXPECT_EQ(chart->until, kStart + 199 * 5);
    EXPECT_EQ(chart->readings, 200);
    EXPECT_EQ(chart->lastId, 400);  // the newest of any pack
    const Points& cell3 = chart->series[static_cast<std::size_t>(ChartSeries::Cell1) + 2];
    ASSERT_EQ(cell3.size(), 40u);  // rising: each column's first and last
    EXPECT_EQ(cell3.front(), (ChartPoint{kStart, 3200}));
    EXPECT_EQ(cell3.back(), (ChartPoint{kStart + 199 * 5, 3399}));
    const Points& temperature = chart->series[static_cast<std::size_t>(ChartSeries::Temperature)];
    EXPECT_EQ(temperature.back().value, -199);

    // A range of its own; a pack without readings gives an empty chart.
    auto part = store->Chart("A", kStart + 100, kStart + 149, 10);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->readings, 10);
    auto none = store->Chart("C", std::nullopt, std::nullopt, 10);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->readings, 0);
}

// Over days, a pixel column spans hours: the five-minute summaries give the same lowest
// and highest values as the readings, and pruning the readings keeps them.
TEST(ChartThinning, LongRangesDrawTheFiveMinuteSummaries) {
    test::TempFolder folder;
    auto store = HistoryStore::Open(folder.File("history.sqlite3"));
    ASSERT_TRUE(store) << store.error();
    constexpr std::int64_t kBase = 1797404400;  // a multiple of five minutes
    constexpr int kReadings = 288;              // every ten minutes for two days
    const auto cellThree = [](std::int64_t time, std::int32_t mv) {
        Reading r = test::FullReading(time, "A");
        r.cells[2] = mv;
        return r;
    };
    for (int i = 0; i < kReadings; ++i) {
        std::int32_t mv = 3000 + i % 50;
        if (i == 100) {
            mv = 100;
        } else if (i == 200) {
            mv = 5000;
        }
        ASSERT_TRUE(store->Append(cellThree(kBase + i * 600 + 10, mv)));
    }
    // A second reading in the five minutes of the low spike.
    ASSERT_TRUE(store->Append(cellThree(kBase + 100 * 600 + 70, 3333)));

    const auto cell3 = [](const ChartData& data) {
        return data.series[static_cast<std::size_t>(ChartSeries::Cell1) + 2];
    };
    const auto has = [](const Points& points, std::int32_t mv) {
        return std::any_of(points.begin(), points.end(),
                           [mv](const ChartPoint& p) { return p.value == mv; });
    };
    // 10 columns of almost five hours: summaries.
    auto summary = store->Chart("A", std::nullopt, std::nullopt, 10);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->readings, kReadings + 1);
    EXPECT_LE(cell3(*summary).size(), 20u);
    EXPECT_NE(std::find(cell3(*summary).begin(), cell3(*summary).end(),
                        ChartPoint{kBase + 100 * 600 + 150, 100}),
              cell3(*summary).end());
    EXPECT_TRUE(has(cell3(*summary), 5000));
    // A column per minute: every reading itself.
    auto raw = store->Chart("A", std::nullopt, std::nullopt, 3000);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->readings, kReadings + 1);
    EXPECT_EQ(cell3(*raw).size(), static_cast<std::size_t>(kReadings) + 1);
    EXPECT_TRUE(has(cell3(*raw), 100));

    // Pruned in the middle of the spike's five minutes: the summaries stay, the range still
    // starts where they do, and a column per minute draws the pruned part from them.
    auto pruned = store->PruneBefore(kBase + 100 * 600 + 30);
    ASSERT_TRUE(pruned) << pruned.error();
    EXPECT_EQ(*pruned, 101);
    summary = store->Chart("A", std::nullopt, std::nullopt, 10);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->since, kBase);
    EXPECT_EQ(summary->readings, kReadings + 1);
    EXPECT_TRUE(has(cell3(*summary), 100));
    EXPECT_TRUE(has(cell3(*summary), 5000));
    raw = store->Chart("A", std::nullopt, std::nullopt, 3000);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->since, kBase);
    // Before the spike's five minutes, one summary each; from them on, the readings left (the
    // spike itself among the pruned).
    EXPECT_EQ(raw->readings, kReadings);
    EXPECT_EQ(cell3(*raw).front().time, kBase + 150);
    EXPECT_TRUE(has(cell3(*raw), 3333));
    EXPECT_FALSE(has(cell3(*raw), 100));
    EXPECT_TRUE(store->CheckIntegrity());
}

}  // namespace
}  // namespace bms::history
