// The Trends model without a chart: what it holds after a load and after readings follow,
// the time axis of each range, and a change of pack.

#include <gtest/gtest.h>

#include "HistoryTestSupport.h"
#include "trends/TrendsModel.h"

namespace bms::trends::test {
namespace {

using bms::test::FullReading;
using history::ChartData;
using history::ChartPoint;
using history::ChartSeries;
using history::Reading;

constexpr std::int64_t kNow = 1'750'000'000;
constexpr std::int64_t kDay = 24 * 3600;

// A chart of the pack voltage and temperature only, one point per time, valued by the time.
ChartData Chart(std::int64_t since, std::int64_t until, std::vector<std::int64_t> times,
                std::int64_t lastId) {
    ChartData chart;
    chart.since = since;
    chart.until = until;
    for (const std::int64_t time : times) {
        chart.series[static_cast<std::size_t>(ChartSeries::PackVoltage)].push_back(
            {time, static_cast<std::int32_t>(time % 100000)});
        chart.series[static_cast<std::size_t>(ChartSeries::Temperature)].push_back({time, 253});
    }
    chart.readings = static_cast<std::int64_t>(times.size());
    chart.lastId = lastId;
    return chart;
}

Reading Recorded(std::int64_t id, std::int64_t time, const std::string& serial) {
    Reading r = FullReading(time, serial);
    r.id = id;
    return r;
}

std::vector<qreal> Times(const QList<QPointF>& points) {
    std::vector<qreal> times;
    for (const QPointF& point : points) {
        times.push_back(point.x() / 1000.0);
    }
    return times;
}

TEST(TrendsModel, HoldsTheLoadedChartAsDrawnAndTheFiguresOfTheReadingRecordedLast) {
    TrendsModel model;
    const TrendsLoad load = TrendsModel::Plan("PACK-A", TrendsRange::Day, 300, 0, kNow);
    const ChartData chart = Chart(kNow - 7200, kNow - 60, {kNow - 7200, kNow - 60}, 41);
    Reading latest = FullReading(kNow - 7200, "PACK-A");
    latest.cells[6] = 2900;  // the lowest, recorded last though not the latest in time
    history::SetCellFigures(latest);
    model.Loaded(load, "PACK-A", &chart, latest);

    EXPECT_EQ(model.serialNumber(), "PACK-A");
    EXPECT_EQ(model.lastId(), 41);
    EXPECT_EQ(model.columns(), 300);
    const QList<QPointF>& voltage = model.points(ChartSeries::PackVoltage);
    ASSERT_EQ(voltage.size(), 2);
    EXPECT_EQ(voltage[1], QPointF(static_cast<qreal>(kNow - 60) * 1000.0, (kNow - 60) % 100000));
    // Temperatures in degrees.
    EXPECT_EQ(model.points(ChartSeries::Temperature)[0].y(), 25.3);
    EXPECT_TRUE(model.points(ChartSeries::Cell1).isEmpty());

    const TrendsFigures figures = model.figures();
    EXPECT_EQ(figures.lowest, 2900);
    EXPECT_EQ(figures.lowestCell, 7);
    EXPECT_EQ(figures.highest, 3900);
    EXPECT_EQ(figures.highestCell, 10);
    EXPECT_EQ(figures.difference, 1000);

    // A range the pack has no reading in shows no figures, whatever it recorded before.
    const ChartData empty = Chart(kNow - kDay, kNow, {}, 41);
    model.Loaded(load, "PACK-A", &empty, latest);
    EXPECT_FALSE(model.latest());
    EXPECT_FALSE(model.figures().difference);
    EXPECT_TRUE(model.points(ChartSeries::PackVoltage).isEmpty());
}

TEST(TrendsModel, EachRangeSetsTheTimeAxisAndTheExportedReadings) {
    const std::int64_t session = kNow - 1800;
    struct Case {
        TrendsRange range;
        std::optional<std::int64_t> since;  // of the load
        std::int64_t shownSince;
        std::int64_t shownUntil;
    };
    // The chart's own ends: the pack's first and last reading in the range asked for.
    const std::int64_t first = kNow - 30 * kDay;
    const std::int64_t last = kNow + 90;  // a clock ahead of the window's
    const Case cases[] = {
        {TrendsRange::Session, session, session, last},
        {TrendsRange::Day, kNow - kDay, kNow - kDay, last},
        {TrendsRange::Week, kNow - 7 * kDay, kNow - 7 * kDay, last},
        {TrendsRange::All, std::nullopt, first, last},
    };
    for (const Case& c : cases) {
        const TrendsLoad load = TrendsModel::Plan("PACK-A", c.range, 200, session, kNow);
        EXPECT_EQ(load.since, c.since) << static_cast<int>(c.range);
        const ChartData chart = Chart(first, last, {first, last}, 7);
        TrendsModel model;
        model.Loaded(load, "PACK-A", &chart, std::nullopt);
        EXPECT_EQ(model.range(), c.range);
        EXPECT_EQ(model.since(), c.shownSince) << static_cast<int>(c.range);
        EXPECT_EQ(model.until(), c.shownUntil) << static_cast<int>(c.range);
        const history::ReadingFilter shown = model.ShownRange();
        EXPECT_EQ(shown.serialNumber, "PACK-A");
        EXPECT_EQ(shown.since, c.shownSince);
        EXPECT_EQ(shown.until, c.shownUntil);
    }
    // A chart that ends before now still reaches now, but not for "All".
    const ChartData early = Chart(first, kNow - 600, {first}, 7);
    TrendsModel model;
    model.Loaded(TrendsModel::Plan("PACK-A", TrendsRange::Week, 200, session, kNow), "PACK-A",
                 &early, std::nullopt);
    EXPECT_EQ(model.until(), kNow);
    model.Loaded(TrendsModel::Plan("PACK-A", TrendsRange::All, 200, session, kNow), "PACK-A",
                 &early, std::nullopt);
    EXPECT_EQ(model.until(), kNow - 600);
}

TEST(TrendsModel, ReadingsThatFollowAreAppendedInRangeUntilTheChartWantsThinning) {
    TrendsModel model;
    const TrendsLoad load = TrendsModel::Plan("PACK-A", TrendsRange::Session, 2, kNow - 600, kNow);
    const ChartData chart = Chart(kNow - 600, kNow - 300, {kNow - 300}, 10);
    model.Loaded(load, "PACK-A", &chart, std::nullopt);

    // Before the session (a clock set back): not drawn, but counted as read and the latest.
    Reading before = Recorded(11, kNow - 900, "PACK-A");
    before.cellDelta = 77;
    EXPECT_FALSE(model.Follow({before}));
    EXPECT_EQ(model.lastId(), 11);
    EXPECT_EQ(model.points(ChartSeries::PackVoltage).size(), 1);
    EXPECT_EQ(model.figures().difference, 77);

    // A value the reading lacks leaves a gap in that series only; the axis follows the time.
    Reading noCurrent = Recorded(12, kNow + 30, "PACK-A");
    noCurrent.current.reset();
    EXPECT_FALSE(model.Follow({noCurrent, Recorded(13, kNow + 40, "PACK-A")}));
    EXPECT_EQ(Times(model.points(ChartSeries::PackVoltage)),
              (std::vector<qreal>{kNow - 300, kNow + 30, kNow + 40}));
    EXPECT_EQ(Times(model.points(ChartSeries::Current)), (std::vector<qreal>{kNow + 40}));
    EXPECT_EQ(model.points(static_cast<ChartSeries>(9)).size(), 2);
    EXPECT_EQ(model.until(), kNow + 40);
    EXPECT_EQ(model.lastId(), 13);

    // Two columns take four readings followed live; the fifth asks for a new load.
    EXPECT_FALSE(
        model.Follow({Recorded(14, kNow + 50, "PACK-A"), Recorded(15, kNow + 55, "PACK-A")}));
    EXPECT_TRUE(model.Follow({Recorded(16, kNow + 60, "PACK-A")}));
    // A load starts the count again.
    model.Loaded(load, "PACK-A", &chart, std::nullopt);
    EXPECT_FALSE(model.Follow({Recorded(17, kNow + 70, "PACK-A")}));
    EXPECT_EQ(model.lastId(), 17);
}

// A capacity test's span: its ends are the time axis and the export, and readings after it
// are not drawn (they still bring the latest figures).
TEST(TrendsModel, ASpanKeepsItsEndsWhileReadingsFollow) {
    TrendsModel model;
    const std::int64_t from = kNow - 5 * kDay;
    const std::int64_t to = from + 7200;
    const TrendsLoad load = TrendsModel::PlanSpan("PACK-A", from, to, 200);
    EXPECT_EQ(load.range, TrendsRange::Span);
    const ChartData chart = Chart(from, to, {from, from + 3600, to}, 9);
    model.Loaded(load, "PACK-A", &chart, Recorded(9, to, "PACK-A"));
    EXPECT_EQ(model.since(), from);
    EXPECT_EQ(model.until(), to);
    EXPECT_FALSE(model.Follow({Recorded(10, to + 60, "PACK-A")}));
    EXPECT_EQ(Times(model.points(ChartSeries::PackVoltage)),
              (std::vector<qreal>{static_cast<qreal>(from), static_cast<qreal>(from + 3600),
                                  static_cast<qreal>(to)}));
    EXPECT_EQ(model.until(), to);
    EXPECT_EQ(model.lastId(), 10);
    // The header's figures stay those of the span's end.
    EXPECT_EQ(model.latest()->time, to);
    EXPECT_EQ(model.ShownRange().until, to);
    // Plan asked for a span draws the whole history instead.
    EXPECT_EQ(TrendsModel::Plan("PACK-A", TrendsRange::Span, 200, 0, kNow).range, TrendsRange::All);
}

TEST(TrendsModel, AnotherPackReplacesWhatWasShown) {
    TrendsModel model;
    const ChartData packA = Chart(kNow - 600, kNow - 100, {kNow - 600, kNow - 100}, 20);
    model.Loaded(TrendsModel::Plan("PACK-A", TrendsRange::All, 200, 0, kNow), "PACK-A", &packA,
                 Recorded(20, kNow - 100, "PACK-A"));

    // Asked for the pack recorded last: the answer names it.
    const ChartData packB = Chart(kNow - 50, kNow - 50, {kNow - 50}, 25);
    model.Loaded(TrendsModel::Plan("", TrendsRange::All, 200, 0, kNow), "PACK-B", &packB,
                 Recorded(25, kNow - 50, "PACK-B"));
    EXPECT_EQ(model.serialNumber(), "PACK-B");
    EXPECT_EQ(Times(model.points(ChartSeries::PackVoltage)), (std::vector<qreal>{kNow - 50}));
    EXPECT_EQ(model.latest()->serialNumber, "PACK-B");
    EXPECT_EQ(model.ShownRange().serialNumber, "PACK-B");

    // A pack the history could not be read for, or none recorded yet: nothing drawn, nothing
    // said of the pack before; readings after those already read are still the ones to follow.
    for (const std::string serial : {"PACK-C", ""}) {
        model.Loaded(TrendsModel::Plan(serial, TrendsRange::Day, 200, 0, kNow), serial, nullptr,
                     Recorded(30, kNow, "PACK-C"));
        EXPECT_EQ(model.serialNumber(), serial);
        for (int n = 0; n < history::kChartSeriesCount; ++n) {
            EXPECT_TRUE(model.points(static_cast<ChartSeries>(n)).isEmpty()) << n;
        }
        EXPECT_FALSE(model.latest());
        EXPECT_EQ(model.since(), kNow - kDay);
        EXPECT_EQ(model.until(), kNow);
        EXPECT_EQ(model.lastId(), 25);
    }
}

}  // namespace
}  // namespace bms::trends::test
