/*
 * Turns the history's answers into the point lists, figures and time axis that the charts show. A
 * plan says what to ask for; Loaded replaces the lines and figures with the answer, and Follow
 * then appends readings recorded later until it reports that a fresh load is due. Loaded sets the
 * range, the column count and the last id that Follow works from. Values stay integers in the
 * readings and become drawing coordinates only on the way into the lists.
 */
#include "trends/TrendsModel.h"

#include <algorithm>

namespace bms::trends {

namespace {

using history::ChartSeries;
using history::Reading;

constexpr std::int64_t kDay = 24 * 60 * 60;

double Shown(ChartSeries series, std::int32_t value) {
    return series == ChartSeries::Temperature ? value / 10.0 : value;
}

// Seconds become the axis's milliseconds: a temperature of 253 at time 10 gives the point (10000,
// 25.3).
QPointF Point(ChartSeries series, std::int64_t time, std::int32_t value) {
    return {static_cast<qreal>(time) * 1000.0, Shown(series, value)};
}

// The cells come first in ChartSeries, so an index below kCellCount is also the index into cells;
// the other series are named one by one. None means the reading has no such value, and Follow then
// draws no point.
std::optional<std::int32_t> SeriesValue(const Reading& reading, ChartSeries series) {
    const int index = static_cast<int>(series);
    if (index < Reading::kCellCount) {
        return reading.cells[static_cast<std::size_t>(index)];
    }
    switch (series) {
        case ChartSeries::PackVoltage:
            return reading.packVoltage;
        case ChartSeries::Current:
            return reading.current;
        case ChartSeries::Temperature:
            return reading.temperatureTenths;
        case ChartSeries::StateOfCharge:
            return reading.stateOfCharge;
        default:
            return std::nullopt;
    }
}

// Counts from 1, with 0 for no match. When two cells hold the value the first wins: cells of 3300,
// 3290, 3290 and a lowest of 3290 give 2.
int CellOf(const Reading& reading, std::optional<std::int32_t> value) {
    for (std::size_t n = 0; n < reading.cells.size(); ++n) {
        if (value && reading.cells[n] == value) {
            return static_cast<int>(n) + 1;
        }
    }
    return 0;
}

}  // namespace

TrendsLoad TrendsModel::Plan(std::string serialNumber, TrendsRange range, int columns,
                             std::int64_t sessionStart, std::int64_t now) {
    TrendsLoad load;
    load.serialNumber = std::move(serialNumber);
    load.range = range;
    load.columns = columns;
    load.until = now;
    switch (range) {
        case TrendsRange::Session:
            load.since = sessionStart;
            break;
        case TrendsRange::Day:
            load.since = now - kDay;
            break;
        case TrendsRange::Week:
            load.since = now - 7 * kDay;
            break;
        case TrendsRange::All:
            // The pack's own readings set both ends.
            load.until = 0;
            break;
        case TrendsRange::Span:
            // Only PlanSpan knows its ends: drawn as All.
            load.range = TrendsRange::All;
            load.until = 0;
            break;
    }
    return load;
}

TrendsLoad TrendsModel::PlanSpan(std::string serialNumber, std::int64_t from, std::int64_t to,
                                 int columns) {
    TrendsLoad load;
    load.serialNumber = std::move(serialNumber);
    load.range = TrendsRange::Span;
    load.columns = columns;
    load.since = from;
    load.until = std::max(from, to);
    return load;
}

void TrendsModel::Loaded(const TrendsLoad& load, std::string serialNumber,
                         const history::ChartData* chart, std::optional<Reading> latest) {
    serialNumber_ = std::move(serialNumber);
    range_ = load.range;
    columns_ = load.columns;
    appendedSinceLoad_ = 0;
    since_ = load.since;
    // All has no planned end, so the chart's last time sets it below. The other ranges start from
    // the planned end, and the axis reaches that far even when the last reading is older.
    until_ = load.range == TrendsRange::All ? load.since.value_or(0) : load.until;
    latest_.reset();
    for (QList<QPointF>& line : series_) {
        line.clear();
    }
    if (chart == nullptr) {
        return;
    }
    lastId_ = chart->lastId;
    since_ = load.since.value_or(chart->since);
    until_ = std::max(until_, chart->until);
    for (std::size_t n = 0; n < series_.size(); ++n) {
        const auto which = static_cast<ChartSeries>(n);
        series_[n].reserve(static_cast<qsizetype>(chart->series[n].size()));
        for (const history::ChartPoint& point : chart->series[n]) {
            series_[n].append(Point(which, point.time, point.value));
        }
    }
    if (chart->readings > 0) {
        latest_ = std::move(latest);
    }
}

bool TrendsModel::Follow(const std::vector<Reading>& readings) {
    for (const Reading& reading : readings) {
        // Raised before the range test, so that a reading left out of the chart is not asked for
        // again.
        lastId_ = std::max(lastId_, reading.id);
        if ((since_ && reading.time < *since_) ||
            (range_ == TrendsRange::Span && reading.time > until_)) {
            continue;
        }
        until_ = std::max(until_, reading.time);
        ++appendedSinceLoad_;
        for (std::size_t n = 0; n < series_.size(); ++n) {
            const auto which = static_cast<ChartSeries>(n);
            if (const std::optional<std::int32_t> value = SeriesValue(reading, which)) {
                series_[n].append(Point(which, reading.time, *value));
            }
        }
    }
    // The reading recorded last, drawn or not: its figures are the pack's as it is now. A
    // span keeps the figures of its end, which new readings never move.
    if (!readings.empty() && range_ != TrendsRange::Span) {
        latest_ = readings.back();
    }
    // With 800 columns, the 1601st reading appended since the load is the first to ask for a new
    // one.
    return appendedSinceLoad_ > kReloadAfterColumns * columns_;
}

TrendsFigures TrendsModel::figures() const {
    TrendsFigures figures;
    if (!latest_) {
        return figures;
    }
    figures.lowest = latest_->cellMin;
    figures.lowestCell = CellOf(*latest_, latest_->cellMin);
    figures.highest = latest_->cellMax;
    figures.highestCell = CellOf(*latest_, latest_->cellMax);
    figures.difference = latest_->cellDelta;
    return figures;
}

history::ReadingFilter TrendsModel::ShownRange() const {
    history::ReadingFilter filter;
    filter.serialNumber = serialNumber_;
    filter.since = since_;
    filter.until = until_;
    return filter;
}

}  // namespace bms::trends
