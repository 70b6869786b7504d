#pragma once

// A long history drawn in a chart a few hundred pixels wide: each pixel column keeps only its
// lowest and highest value of each series, in the order they came, so spikes stay visible
// while the points drawn stay at most two per column and series.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace bms::history {

// The series of the trends charts; temperature in tenths of a degree, as the reading has it.
enum class ChartSeries : int {
    Cell1 = 0,  // cells 1 to 10 are Cell1 + k - 1
    PackVoltage = 10,
    Current,
    Temperature,
    StateOfCharge,
};
inline constexpr int kChartSeriesCount = 14;

struct ChartPoint {
    std::int64_t time = 0;  // seconds since 1970 UTC
    std::int32_t value = 0;
    bool operator==(const ChartPoint&) const = default;
};

struct ChartData {
    std::int64_t since = 0;  // the range drawn, both ends included
    std::int64_t until = 0;
    int columns = 0;
    std::array<std::vector<ChartPoint>, kChartSeriesCount> series;
    std::int64_t readings = 0;  // readings in the range
    // Every reading recorded after this id is newer than the chart (of any pack).
    std::int64_t lastId = 0;
};

using ChartValues = std::array<std::optional<std::int32_t>, kChartSeriesCount>;

// The seconds one pixel column spans for [since, until] over columns columns (both ends
// kept within a few million years of 1970).
std::int64_t SecondsPerColumn(std::int64_t since, std::int64_t until, int columns);

// Fed with readings in time order; a value a reading lacks is skipped.
class ChartThinner {
public:
    // columns below 1 count as 1; until before since is taken as since; both ends are kept
    // within a few million years of 1970.
    ChartThinner(std::int64_t since, std::int64_t until, int columns);

    // time outside [since, until] is placed in the first or last column.
    void Add(std::int64_t time, const ChartValues& values);
    // A summary of readings readings, each series' lowest and highest, drawn at time.
    void AddSummary(std::int64_t time, std::int64_t readings, const ChartValues& lows,
                    const ChartValues& highs);
    ChartData Finish();

private:
    struct Extremes {
        std::optional<ChartPoint> low;
        std::optional<ChartPoint> high;
    };

    std::int64_t ColumnOf(std::int64_t time) const;
    void EnterColumnOf(std::int64_t time);
    void Take(std::size_t series, const ChartPoint& low, const ChartPoint& high);
    void FlushColumn();

    ChartData data_;
    std::int64_t span_ = 1;
    std::int64_t column_ = -1;
    std::array<Extremes, kChartSeriesCount> extremes_{};
};

}  // namespace bms::history
