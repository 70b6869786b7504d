#pragma once

// What the Trends window shows, without the charts that draw it: the pack, its series thinned
// for the chart's width, the latest reading's figures and the time range. The history's
// answers come in from outside (see TrendsQueries), so the model never waits on the file.

#include <QList>
#include <QPointF>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/ChartThinning.h"
#include "history/HistoryStore.h"
#include "history/Reading.h"

namespace bms::trends {

// Span: a fixed stretch of the pack's readings (a capacity test), which new readings never
// extend.
enum class TrendsRange { Session, Day, Week, All, Span };

// One load of the charts, as asked of the history.
struct TrendsLoad {
    std::string serialNumber;  // empty: the pack recorded last
    TrendsRange range = TrendsRange::Session;
    std::optional<std::int64_t> since;  // none: from the pack's first reading
    std::int64_t until = 0;             // the time axis reaches at least this far (Span: ends)
    int columns = 0;
};

// The latest reading's cell figures; a cell number counts from 1.
struct TrendsFigures {
    std::optional<std::int32_t> lowest;
    int lowestCell = 0;
    std::optional<std::int32_t> highest;
    int highestCell = 0;
    std::optional<std::int32_t> difference;
};

class TrendsModel {
public:
    // Readings followed live beyond this many per column: the chart is thinned again.
    static constexpr int kReloadAfterColumns = 2;

    // The load that draws the pack over the range as it is at now, columns wide.
    static TrendsLoad Plan(std::string serialNumber, TrendsRange range, int columns,
                           std::int64_t sessionStart, std::int64_t now);
    // The load that draws the pack's readings in [from, to].
    static TrendsLoad PlanSpan(std::string serialNumber, std::int64_t from, std::int64_t to,
                               int columns);

    // The history's answer to load: the pack it resolved to (empty: none recorded), its
    // chart (null: nothing to draw) and its reading recorded last.
    void Loaded(const TrendsLoad& load, std::string serialNumber, const history::ChartData* chart,
                std::optional<history::Reading> latest);
    // Readings of the pack recorded since, in the order recorded. True when so many have
    // been appended that the chart should be loaded again.
    bool Follow(const std::vector<history::Reading>& readings);

    const std::string& serialNumber() const { return serialNumber_; }
    TrendsRange range() const { return range_; }
    int columns() const { return columns_; }
    // Readings recorded after this id are not in the series yet.
    std::int64_t lastId() const { return lastId_; }
    // x: milliseconds since 1970 UTC; y: as drawn (temperature in degrees, the rest as
    // recorded).
    const QList<QPointF>& points(history::ChartSeries which) const {
        return series_[static_cast<std::size_t>(which)];
    }
    const std::optional<history::Reading>& latest() const { return latest_; }
    TrendsFigures figures() const;
    // The time axis, seconds since 1970 UTC; since none only before anything was loaded.
    std::optional<std::int64_t> since() const { return since_; }
    std::int64_t until() const { return until_; }
    // The readings the time axis spans, of the pack.
    history::ReadingFilter ShownRange() const;

private:
    std::string serialNumber_;
    TrendsRange range_ = TrendsRange::Session;
    int columns_ = 0;
    std::int64_t lastId_ = 0;
    int appendedSinceLoad_ = 0;
    std::optional<std::int64_t> since_;
    std::int64_t until_ = 0;
    std::optional<history::Reading> latest_;
    std::array<QList<QPointF>, history::kChartSeriesCount> series_;
};

}  // namespace bms::trends
