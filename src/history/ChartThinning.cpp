/*
 * Reduces readings to the extremes of each pixel column as they stream in. Add and AddSummary
 * first move to the column of their time, which writes out the column left behind, then merge
 * their values into extremes_. Finish writes out the last column and gives the data away, so it
 * comes last and the thinner is not fed again.
 */
#include "history/ChartThinning.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace bms::history {

namespace {

// Far beyond any clock, and far from overflowing when spans are multiplied by columns.
constexpr std::int64_t kTimeLimit = std::int64_t{1} << 46;

std::int64_t Clamped(std::int64_t time) {
    return std::clamp(time, -kTimeLimit, kTimeLimit);
}

}  // namespace

std::int64_t SecondsPerColumn(std::int64_t since, std::int64_t until, int columns) {
    const std::int64_t from = Clamped(since);
    const std::int64_t to = std::max(from, Clamped(until));
    // Both ends count, hence the 1: 0 to 599 over 100 columns gives 600 / 100 = 6. A range with
    // fewer seconds than columns gives 0, which a caller must not divide by.
    return (to - from + 1) / std::max(columns, 1);
}

ChartThinner::ChartThinner(std::int64_t since, std::int64_t until, int columns) {
    data_.since = Clamped(since);
    data_.until = std::max(data_.since, Clamped(until));
    data_.columns = std::max(columns, 1);
    // At least 1, as until is never before since here, so ColumnOf can divide by it.
    span_ = data_.until - data_.since + 1;
}

std::int64_t ChartThinner::ColumnOf(std::int64_t time) const {
    const std::int64_t offset = std::clamp(time, data_.since, data_.until) - data_.since;
    // Spans below 2^47 seconds times columns below 2^16 stay inside 64 bits; wider charts
    // divide first.
    if (data_.columns >= (1 << 16)) {
        // The column width is rounded down, so late offsets can pass the last column: a span of
        // 100000 over 65536 columns has width 1, and offset 99999 is brought back to 65535.
        return std::min<std::int64_t>(offset / std::max<std::int64_t>(span_ / data_.columns, 1),
                                      data_.columns - 1);
    }
    // With since 0, until 99 and 10 columns, time 57 falls in 570 / 100 = column 5 and time 99 in
    // column 9.
    return offset * data_.columns / span_;
}

void ChartThinner::EnterColumnOf(std::int64_t time) {
    const std::int64_t column = ColumnOf(time);
    // column_ starts at -1, which ColumnOf never returns, so the first reading flushes empty
    // extremes. A time stepping back would flush early and give its column a second set of points.
    if (column != column_) {
        FlushColumn();
        column_ = column;
    }
}

void ChartThinner::Take(std::size_t series, const ChartPoint& low, const ChartPoint& high) {
    Extremes& e = extremes_[series];
    // Of equal values the first stays.
    if (!e.low || low.value < e.low->value) {
        e.low = low;
    }
    if (!e.high || high.value > e.high->value) {
        e.high = high;
    }
}

void ChartThinner::Add(std::int64_t time, const ChartValues& values) {
    EnterColumnOf(time);
    ++data_.readings;
    for (std::size_t s = 0; s < values.size(); ++s) {
        if (values[s]) {
            const ChartPoint point{time, *values[s]};
            Take(s, point, point);
        }
    }
}

void ChartThinner::AddSummary(std::int64_t time, std::int64_t readings, const ChartValues& lows,
                              const ChartValues& highs) {
    EnterColumnOf(time);
    data_.readings += readings;
    for (std::size_t s = 0; s < lows.size(); ++s) {
        // Both are needed: FlushColumn looks at low alone and then reads high too.
        if (lows[s] && highs[s]) {
            Take(s, ChartPoint{time, *lows[s]}, ChartPoint{time, *highs[s]});
        }
    }
}

void ChartThinner::FlushColumn() {
    for (std::size_t s = 0; s < extremes_.size(); ++s) {
        Extremes& e = extremes_[s];
        if (!e.low) {
            continue;
        }
        std::vector<ChartPoint>& points = data_.series[s];
        if (e.low->value == e.high->value) {
            points.push_back(*e.low);
        } else if (e.low->time <= e.high->time) {
            points.push_back(*e.low);
            points.push_back(*e.high);
        } else {
            points.push_back(*e.high);
            points.push_back(*e.low);
        }
        e = Extremes();
    }
}

ChartData ChartThinner::Finish() {
    FlushColumn();
    column_ = -1;
    return std::move(data_);
}

}  // namespace bms::history
