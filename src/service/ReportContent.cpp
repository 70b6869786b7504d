/*
 * Gathers what a service report prints for one pack: its review, a chart of its cell voltages and
 * what the caller gives. The review comes first, because its capacity tests and figures decide the
 * span the chart covers. A second query over that span feeds ChartThinner one reading at a time,
 * and Finish turns what it kept into the chart. A failed review or query ends the build with its
 * own status. IssuedRecordOf reduces finished content to a record and writes nothing itself.
 */
#include "service/ReportContent.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "diagnosis/Diagnosis.h"
#include "history/IsoTime.h"

namespace bms::service {
namespace {

// Each bucket of the span gives at most two points (its lowest and highest of each cell).
constexpr std::size_t kChartBuckets = kReportChartPoints / 2;

// "2026-11-30 09:12" as the wall clock at utcOffset showed it.
std::string MinuteText(std::int64_t time, std::int32_t utcOffset) {
    const std::string iso = history::FormatIsoTime(time, utcOffset);
    // Characters 0 to 9 are the date and 11 to 15 the hour and minute; the seconds fall away. A
    // shorter text gives the bare number of seconds instead.
    return iso.size() >= 16 ? iso.substr(0, 10) + " " + iso.substr(11, 5) : std::to_string(time);
}

std::string DateText(std::int64_t time, std::int32_t utcOffset) {
    const std::string iso = history::FormatIsoTime(time, utcOffset);
    return iso.size() >= 10 ? iso.substr(0, 10) : std::to_string(time);
}

// The cells of the readings in a span, thinned as they come: while there are few they are kept
// as they are; past kReportChartPoints each of kChartBuckets equal stretches of time gives
// its first and last reading's time, each cell holding its lowest value at whichever of them
// came first and its highest at the other, so that the line keeps its dips and peaks.
class ChartThinner {
public:
    ChartThinner(std::int64_t from, std::int64_t to) : from_(from), to_(to) {}

    // Each reading feeds the buckets even while raw_ still has room, since only the end shows
    // which of the two is needed. Readings must come oldest first: first and last follow the order
    // of arrival.
    void Add(const history::ReadingFigures& f) {
        std::array<std::int32_t, history::Reading::kCellCount> cells{};
        for (std::size_t c = 0; c < cells.size(); ++c) {
            cells[c] = f.cells[c].value_or(0);
        }
        // With <= raw_ can grow to 601 entries. That one entry past the limit is how Finish tells
        // that there were too many; raw_ then stops growing, however long the span.
        if (raw_.times.size() <= kReportChartPoints) {
            raw_.times.push_back(f.time);
            for (std::size_t c = 0; c < cells.size(); ++c) {
                raw_.cells[c].push_back(cells[c]);
            }
        }
        Bucket& b = buckets_[BucketOf(f.time)];
        if (b.readings == 0) {
            b.first = f.time;
        }
        b.last = f.time;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            // A missing cell is 0 in raw_ but is left out here, or the 0 would pass for its lowest
            // voltage.
            if (!f.cells[c]) {
                continue;
            }
            Extremes& e = b.cells[c];
            if (!e.seen || cells[c] < e.low) {
                e.low = cells[c];
                e.lowAt = b.readings;
            }
            if (!e.seen || cells[c] > e.high) {
                e.high = cells[c];
                e.highAt = b.readings;
            }
            e.seen = true;
        }
        ++b.readings;
    }

    CellChart Finish(std::string title) {
        CellChart chart;
        if (raw_.times.size() <= kReportChartPoints) {
            // Moves raw_ out, so Finish is good for one call.
            chart = std::move(raw_);
        } else {
            for (const Bucket& b : buckets_) {
                if (b.readings == 0) {
                    continue;
                }
                const bool two = b.readings > 1;
                chart.times.push_back(b.first);
                if (two) {
                    chart.times.push_back(b.last);
                }
                for (std::size_t c = 0; c < chart.cells.size(); ++c) {
                    const Extremes& e = b.cells[c];
                    // Readings of 3300, 3400 and 3100 mV put the high at place 1 and the low at
                    // place 2, so 3400 goes to the first time and 3100 to the last. When the cell
                    // had one value, both points show it.
                    const bool lowFirst = e.lowAt <= e.highAt;
                    const std::int32_t first = !e.seen ? 0 : lowFirst ? e.low : e.high;
                    const std::int32_t second = !e.seen ? 0 : lowFirst ? e.high : e.low;
                    chart.cells[c].push_back(first);
                    if (two) {
                        chart.cells[c].push_back(second);
                    }
                }
            }
        }
        chart.title = std::move(title);
        chart.from = from_;
        chart.to = to_;
        return chart;
    }

private:
    struct Extremes {
        bool seen = false;
        std::int32_t low = 0;
        std::int32_t high = 0;
        std::int64_t lowAt = 0;  // the reading's place within its bucket
        std::int64_t highAt = 0;
    };
    struct Bucket {
        std::int64_t readings = 0;
        std::int64_t first = 0;
        std::int64_t last = 0;
        std::array<Extremes, history::Reading::kCellCount> cells{};
    };

    std::size_t BucketOf(std::int64_t time) const {
        const std::int64_t span = std::max<std::int64_t>(1, to_ - from_ + 1);
        // From 0 to 599 the span is 600, and a reading at 599 falls in bucket 299 (599 / 600 * 300
        // = 299.5, cut off). Times outside the span count towards the nearest end.
        const std::int64_t offset = std::clamp<std::int64_t>(time - from_, 0, span - 1);
        const auto index =
            static_cast<std::size_t>(static_cast<double>(offset) / static_cast<double>(span) *
                                     static_cast<double>(kChartBuckets));
        return std::min(index, kChartBuckets - 1);
    }

    std::int64_t from_;
    std::int64_t to_;
    CellChart raw_;
    std::array<Bucket, kChartBuckets> buckets_{};
};

}  // namespace

history::Result<ReportContent> BuildReportContent(
    history::HistoryStore& store, const std::string& serialNumber,
    std::optional<std::int64_t> since, std::optional<std::int64_t> until, const Workshop& workshop,
    const std::string& notes, std::int64_t now, std::int32_t utcOffset) {
    // Without goOn the review cannot be stopped midway. It fails when the range holds no reading,
    // so past this point the figures have a first and last time.
    auto review = ReviewPack(store, serialNumber, since, until);
    if (!review) {
        return review.status();
    }
    ReportContent content;
    content.workshop = workshop;
    content.notes = notes;
    content.issuedAt = now;
    content.utcOffset = utcOffset;

    // The last complete capacity test shows the cells at their most telling; without one, the
    // whole range.
    const std::vector<diagnosis::CapacityTest>& tests = review->diagnosis.capacityTests;
    // Searched from the back, passing over incomplete tests. Both tests and test refer into
    // review, so neither may be used once review is moved into content below.
    const auto test = std::find_if(tests.rbegin(), tests.rend(),
                                   [](const diagnosis::CapacityTest& t) { return t.complete; });
    std::int64_t from = review->figures.from.value_or(0);
    std::int64_t to = review->figures.to.value_or(0);
    std::string title;
    if (test != tests.rend()) {
        from = test->start;
        to = test->end;
        title = "Capacity test " + MinuteText(from, utcOffset);
    } else {
        const std::string first = DateText(from, utcOffset);
        const std::string last = DateText(to, utcOffset);
        title = "Readings " + first + (first == last ? "" : " to " + last);
    }
    // Kept on the heap, as 300 buckets with extremes for every cell are large for a stack.
    auto chart = std::make_unique<ChartThinner>(from, to);
    const history::Status read = store.QueryFigures(history::ReadingFilter{serialNumber, from, to},
                                                    [&chart](const history::ReadingFigures& f) {
                                                        chart->Add(f);
                                                        return true;
                                                    });
    if (!read) {
        return read;
    }
    content.chart = chart->Finish(std::move(title));
    content.pack = std::move(*review);
    return content;
}

history::IssuedReport IssuedRecordOf(const ReportContent& content,
                                     std::optional<std::int64_t> since,
                                     std::optional<std::int64_t> until) {
    history::IssuedReport record;
    record.serialNumber = content.pack.serialNumber;
    record.time = content.issuedAt;
    // The range as it was asked for, open ends left empty, not the times of the readings found or
    // the chart's span.
    record.from = since;
    record.to = until;
    record.notes = content.notes;
    record.verdict = diagnosis::VerdictName(content.pack.diagnosis.verdict);
    record.visits = content.pack.compared;
    return record;
}

}  // namespace bms::service
