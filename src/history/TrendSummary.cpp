/*
 * Keeps a summary row per pack and five minutes in step with the readings, and draws a pack's
 * chart from summaries, readings or both. Add binds and runs the statement that UpsertSql writes.
 * Chart settles the range inside one read transaction, then has TrendChart and RawChart feed a
 * ChartThinner, the older summaries before the readings. Columns and parameters are matched by
 * position, so schema::kChartColumns must list the series in the index order of ChartValues.
 */
#include "history/TrendSummary.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "data/Text.h"
#include "history/ReadingRows.h"
#include "history/Schema.h"
#include "history/Transaction.h"

namespace bms::history::trend {
namespace {

using rows::Narrow;

// The cells take the slots from 0 up and the four pack values go to their ChartSeries slots, which
// must lie outside the cells' slots or they would overwrite a cell.
ChartValues ChartValuesOf(const Reading& r) {
    ChartValues values;
    for (std::size_t k = 0; k < r.cells.size(); ++k) {
        values[k] = r.cells[k];
    }
    values[static_cast<std::size_t>(ChartSeries::PackVoltage)] = r.packVoltage;
    values[static_cast<std::size_t>(ChartSeries::Current)] = r.current;
    values[static_cast<std::size_t>(ChartSeries::Temperature)] = r.temperatureTenths;
    values[static_cast<std::size_t>(ChartSeries::StateOfCharge)] = r.stateOfCharge;
    return values;
}

// Runs a query for a single integer. min() and max() over no rows still give one row, holding
// NULL; that counts as a failure here, so Chart can tell a pack without rows from a time of 0.
Result<std::int64_t> OneInteger(sql::Connection& db, const std::string& query,
                                const std::function<void(sql::Statement&)>& bind) {
    auto statement = db.Prepare(query);
    if (!statement) {
        return statement.status();
    }
    bind(*statement);
    if (statement->Next() != sql::Statement::Step::Row || statement->IsNull(0)) {
        return Result<std::int64_t>::Fail(statement->ErrorMessage());
    }
    return statement->Integer(0);
}

// Feeds the thinner one pack's readings in [since, until].
Status RawChart(sql::Connection& db, const std::string& serial, std::int64_t since,
                std::int64_t until, ChartThinner& thinner) {
    std::string select = "SELECT time";
    for (const char* name : schema::kChartColumns) {
        select += std::string(", ") + name;
    }
    auto statement =
        db.Prepare(select +
                   " FROM reading WHERE serial_number = ?1 AND time >= ?2 AND time <= ?3 "
                   "ORDER BY time");
    if (!statement) {
        return statement.status();
    }
    sql::Statement& s = *statement;
    s.BindText(1, std::string_view(serial));
    s.BindInteger(2, since);
    s.BindInteger(3, until);
    ChartValues values;
    for (;;) {
        switch (s.Next()) {
            case sql::Statement::Step::Row:
                // Column 0 is the time, so series k is read from column k + 1.
                for (int k = 0; k < kChartSeriesCount; ++k) {
                    values[static_cast<std::size_t>(k)] = Narrow(s.OptionalInteger(k + 1));
                }
                thinner.Add(s.Integer(0), values);
                break;
            case sql::Statement::Step::Done:
                return Status::Ok();
            case sql::Statement::Step::Error:
                return Status::Fail(s.ErrorMessage());
        }
    }
}

// Feeds the thinner one pack's summaries of the buckets from firstBucket to lastBucket.
Status TrendChart(sql::Connection& db, const std::string& serial, std::int64_t firstBucket,
                  std::int64_t lastBucket, ChartThinner& thinner) {
    std::string select = "SELECT bucket, readings";
    for (const char* name : schema::kChartColumns) {
        select += std::string(", ") + name + "_low, " + name + "_high";
    }
    auto statement =
        db.Prepare(select +
                   " FROM trend WHERE serial_number = ?1 AND bucket >= ?2 AND bucket <= ?3 "
                   "ORDER BY bucket");
    if (!statement) {
        return statement.status();
    }
    sql::Statement& s = *statement;
    s.BindText(1, std::string_view(serial));
    s.BindInteger(2, firstBucket);
    s.BindInteger(3, lastBucket);
    ChartValues lows;
    ChartValues highs;
    for (;;) {
        switch (s.Next()) {
            case sql::Statement::Step::Row:
                // The bucket and its reading count come first, then a low and high pair for each
                // series: series 2 is in columns 6 and 7.
                for (int k = 0; k < kChartSeriesCount; ++k) {
                    lows[static_cast<std::size_t>(k)] = Narrow(s.OptionalInteger(2 + 2 * k));
                    highs[static_cast<std::size_t>(k)] = Narrow(s.OptionalInteger(3 + 2 * k));
                }
                // Drawn in the middle of its five minutes.
                thinner.AddSummary(s.Integer(0) + schema::kTrendSeconds / 2, s.Integer(1), lows,
                                   highs);
                break;
            case sql::Statement::Step::Done:
                return Status::Ok();
            case sql::Statement::Step::Error:
                return Status::Fail(s.ErrorMessage());
        }
    }
}

}  // namespace

std::int64_t Bucket(std::int64_t time) {
    const std::int64_t seconds = schema::kTrendSeconds;
    // Division truncates towards zero, so a negative time with a remainder needs one step further
    // down. With 300 seconds, 299 gives 0, and -1 gives (0 - 1) * 300 = -300 instead of sharing
    // bucket 0.
    return (time / seconds - (time % seconds < 0 ? 1 : 0)) * seconds;
}

// One row more in the pack's five minutes: its lowest and highest values widened.
std::string UpsertSql() {
    std::string columns = "serial_number, bucket, readings";
    std::string values = "?1, ?2, 1";
    std::string update = "readings = readings + 1";
    // Parameters 1 and 2 are the key. From 3 on each series has one parameter, used for both low
    // and high, because a new row's first reading is its lowest and highest at once.
    int parameter = 3;
    for (const char* name : schema::kChartColumns) {
        const std::string low = std::string(name) + "_low";
        const std::string high = std::string(name) + "_high";
        std::string p = "?";
        p += std::to_string(parameter++);
        columns += ", " + low + ", " + high;
        values += ", " + p + ", " + p;
        // min() and max() of SQL give NULL when either side is NULL.
        update += ", " + low + " = min(coalesce(" + low + ", excluded." + low +
                  "), coalesce(excluded." + low + ", " + low + "))";
        // Each coalesce falls back on the other side: a stored NULL and a new 253 become max(253,
        // 253), a stored 253 stays when the new value is NULL, and only two NULLs leave NULL.
        update += ", " + high + " = max(coalesce(" + high + ", excluded." + high +
                  "), coalesce(excluded." + high + ", " + high + "))";
    }
    // The conflict target needs a unique key on exactly these two columns of trend; without one
    // SQLite refuses to prepare the statement.
    return "INSERT INTO trend (" + columns + ") VALUES (" + values +
           ") ON CONFLICT (serial_number, bucket) DO UPDATE SET " + update;
}

Status Add(sql::Statement& upsert, const Reading& reading) {
    if (!reading.serialNumber) {
        return Status::Ok();
    }
    upsert.BindText(1, std::string_view(Latin1ToUtf8(*reading.serialNumber)));
    upsert.BindInteger(2, Bucket(reading.time));
    const ChartValues values = ChartValuesOf(reading);
    for (std::size_t k = 0; k < values.size(); ++k) {
        // Must agree with the numbering in UpsertSql, where the first series is parameter 3.
        upsert.BindInteger(static_cast<int>(k) + 3, rows::Wide(values[k]));
    }
    const Status written = upsert.Run();
    // Done after a failed run too, so that no value of this reading stays bound for the next one.
    upsert.ClearBindings();
    return written;
}

Result<ChartData> Chart(sql::Connection& db, const std::string& serialNumber,
                        std::optional<std::int64_t> since, std::optional<std::int64_t> until,
                        int columns) {
    // Add stores serial numbers as UTF-8, so the key looked up here has to be converted the same
    // way.
    const std::string serial = Latin1ToUtf8(serialNumber);
    const auto bindSerial = [&serial](sql::Statement& s) {
        s.BindText(1, std::string_view(serial));
    };
    // A placeholder until the body below fills it; each path of the body that returns Ok assigns
    // chart first.
    Result<ChartData> chart = Result<ChartData>::Fail("no chart");
    // One snapshot: the range, the values and the last id agree with each other.
    const Status status = InTransaction(db, "BEGIN", [&]() -> Status {
        // The highest id over all packs, not just this one, and 0 while there are no readings.
        auto lastId = db.QueryInteger("SELECT coalesce(max(id), 0) FROM reading");
        if (!lastId) {
            return lastId.status();
        }
        // Each of min and max alone is one step down the pack's index; the summaries reach
        // back past the readings that were pruned.
        auto firstRaw =
            OneInteger(db, "SELECT min(time) FROM reading WHERE serial_number = ?1", bindSerial);
        // The pack's own extent matters only where the caller left a bound open. firstRaw is
        // fetched in either case, as the choice between summaries and readings further down needs
        // it.
        if (!since || !until) {
            auto firstSummary = OneInteger(
                db, "SELECT min(bucket) FROM trend WHERE serial_number = ?1", bindSerial);
            auto last = OneInteger(db, "SELECT max(time) FROM reading WHERE serial_number = ?1",
                                   bindSerial);
            // With none of the pack's readings left, the last second of its newest summary stands
            // in: bucket 600 gives 600 + 299 = 899.
            if (!last) {
                last =
                    OneInteger(db,
                               "SELECT max(bucket) + " + std::to_string(schema::kTrendSeconds - 1) +
                                   " FROM trend WHERE serial_number = ?1",
                               bindSerial);
            }
            // A bound that was given also serves as the missing one; with neither given, both are
            // 0.
            if (!last) {
                // No reading of that pack: an empty chart over what range there is.
                ChartThinner empty(since.value_or(until.value_or(0)),
                                   until.value_or(since.value_or(0)), columns);
                chart = empty.Finish();
                chart->lastId = *lastId;
                return Status::Ok();
            }
            // Relies on last having been found: a pack with a newest time in either table has an
            // oldest one there as well.
            std::int64_t first = firstRaw ? *firstRaw : *firstSummary;
            // A summary moves the start back only if its bucket is earlier than the one holding
            // the oldest reading. With that reading at 700, a summary at 600 leaves the start at
            // 700, while one at 300 moves it to 300.
            if (firstSummary && (!firstRaw || *firstSummary < Bucket(*firstRaw))) {
                first = *firstSummary;
            }
            since = since.value_or(first);
            until = until.value_or(*last);
        }
        ChartThinner thinner(*since, *until, columns);
        Status drawn = Status::Ok();
        if (SecondsPerColumn(*since, *until, columns) >= schema::kTrendSeconds) {
            // Where a pixel column spans five minutes or more, the trend rows draw the same
            // lowest and highest values as the readings would.
            drawn = TrendChart(db, serial, Bucket(*since), *until, thinner);
        } else {
            // Before the pack's oldest reading left, its readings were pruned: the whole five
            // minutes before that one are drawn from their summaries.
            std::int64_t rawFrom = *since;
            if (!firstRaw || *firstRaw > *since) {
                // The switch to readings falls on a bucket's start unless since is later. For
                // since 0 and an oldest reading at 1000, rawFrom is 900 and the summaries cover
                // buckets 0, 300 and 600. With no readings at all, *until + 1 leaves the whole
                // range to the summaries.
                rawFrom = firstRaw ? std::max(*since, Bucket(*firstRaw)) : *until + 1;
                drawn =
                    TrendChart(db, serial, Bucket(*since), std::min(*until, rawFrom - 1), thinner);
            }
            // Skipped when the range ends before rawFrom: until 500 with rawFrom 900 has summaries
            // only.
            if (drawn && rawFrom <= *until) {
                drawn = RawChart(db, serial, rawFrom, *until, thinner);
            }
        }
        // Returning the failure makes InTransaction roll back, and Chart then passes on this
        // status instead of a half-drawn chart.
        if (!drawn) {
            return drawn;
        }
        chart = thinner.Finish();
        chart->lastId = *lastId;
        return Status::Ok();
    });
    if (!status) {
        return status;
    }
    return chart;
}

}  // namespace bms::history::trend
