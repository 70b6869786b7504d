// The history store: recording one reading (each in its own transaction, synchronously
// flushed, as the programs record), the file's size per reading and per pack-day with and
// without the readings pruned (the summaries kept), and drawing one pack's trends from a
// file of 1,000,000 of its readings.
//
// The big file is filled by one SQL statement, not a million transactions, and kept in the
// temporary folder for the run only.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "PackReadings.h"
#include "TempFolder.h"
#include "history/HistoryStore.h"
#include "history/Reading.h"
#include "history/Sqlite.h"

namespace {

namespace fs = std::filesystem;
using bms::history::HistoryStore;
using bms::history::Reading;

constexpr std::int64_t kStart = 1797404645;
constexpr std::int64_t kInterval = 5;
constexpr std::int64_t kBigPackReadings = 1000000;
constexpr const char* kSerial = "TV15A1903150042";

// A run's files, removed at its end.
class TempFolder : public bms::bench::TempFolder {
public:
    TempFolder() : bms::bench::TempFolder("bms-bench-history") {}
};

Reading PackReading(std::int64_t n, const std::string& serial, const std::string& port) {
    return bms::bench::PackReading(n, kStart + n * kInterval, serial, port);
}

HistoryStore OpenStore(const std::string& path, benchmark::State& state) {
    auto store = HistoryStore::Open(path);
    if (!store) {
        state.SkipWithError(store.error().c_str());
        std::abort();
    }
    return std::move(*store);
}

// Median and 99th percentile of the single appends, and the file's bytes per reading once
// the write-ahead log has been folded in.
void BM_RecordOneReading(benchmark::State& state) {
    TempFolder folder;
    const std::string path = folder.File("history.sqlite3");
    std::vector<double> micros;
    std::int64_t n = 0;
    {
        HistoryStore store = OpenStore(path, state);
        for (auto _ : state) {
            const Reading reading = PackReading(n / 2, n % 2 == 0 ? kSerial : "BP10S19041207",
                                                n % 2 == 0 ? "/dev/ttyUSB0" : "/dev/ttyUSB1");
            const auto begin = std::chrono::steady_clock::now();
            auto id = store.Append(reading);
            const auto end = std::chrono::steady_clock::now();
            if (!id) {
                state.SkipWithError(id.error().c_str());
                return;
            }
            const double seconds = std::chrono::duration<double>(end - begin).count();
            state.SetIterationTime(seconds);
            micros.push_back(seconds * 1e6);
            ++n;
        }
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    // Closing the last connection folded the log into the file.
    state.counters["bytes/reading"] =
        static_cast<double>(fs::file_size(path)) / static_cast<double>(n);
}
BENCHMARK(BM_RecordOneReading)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The file's size as the programs record: packs read side by side every interval seconds
// for days, appended in groups as the recorder commits them. Then every reading is pruned and
// the space given back: what is left is the five-minute summaries, which --keep-days keeps.
// range(0): the interval in seconds; range(1): packs; range(2): days.
void BM_FileSizePerPackDay(benchmark::State& state) {
    const std::int64_t interval = state.range(0);
    const std::int64_t packs = state.range(1);
    const std::int64_t days = state.range(2);
    const std::int64_t cycles = days * 86400 / interval;
    double bytesPerReading = 0;
    double bytesPerPackDay = 0;
    double summaryBytesPerPackDay = 0;
    double trendTableBytes = 0;
    for (auto _ : state) {
        TempFolder folder;
        const std::string path = folder.File("history.sqlite3");
        {
            HistoryStore store = OpenStore(path, state);
            std::vector<Reading> group;
            for (std::int64_t n = 0; n < cycles; ++n) {
                for (std::int64_t p = 0; p < packs; ++p) {
                    Reading r = PackReading(n, "TV15A19031500" + std::to_string(10 + p),
                                            "/dev/ttyUSB" + std::to_string(p));
                    r.time = kStart + n * interval;
                    group.push_back(std::move(r));
                }
                if (group.size() >= 32 || n + 1 == cycles) {
                    if (auto status = store.AppendAll(group); !status) {
                        state.SkipWithError(status.error().c_str());
                        return;
                    }
                    group.clear();
                }
            }
        }
        // Closing the last connection folded the log into the file.
        const auto recorded = static_cast<double>(fs::file_size(path));
        {
            // The summaries' own pages (SQLite's dbstat table), without the file's fixed ones.
            auto db = bms::history::sql::Connection::Open(path, 0x00000001 /* read-only */);
            auto pages = db ? db->QueryInteger(
                                  "SELECT sum(pgsize) FROM dbstat WHERE name = "
                                  "'trend'")
                            : bms::history::Result<std::int64_t>::Fail(db.error());
            if (!pages) {
                state.SkipWithError(pages.error().c_str());
                return;
            }
            trendTableBytes = static_cast<double>(*pages);
        }
        {
            HistoryStore store = OpenStore(path, state);
            auto pruned = store.PruneBefore(kStart + days * 86400);
            if (!pruned || !store.ReclaimSpace()) {
                state.SkipWithError("pruning failed");
                return;
            }
        }
        const auto summaries = static_cast<double>(fs::file_size(path));
        const auto packDays = static_cast<double>(packs * days);
        bytesPerReading = recorded / static_cast<double>(cycles * packs);
        bytesPerPackDay = recorded / packDays;
        summaryBytesPerPackDay = summaries / packDays;
    }
    state.counters["bytes/reading"] = bytesPerReading;
    state.counters["bytes/pack-day"] = bytesPerPackDay;
    state.counters["summary bytes/pack-day"] = summaryBytesPerPackDay;
    state.counters["trend table bytes/pack-day"] =
        trendTableBytes / static_cast<double>(packs * days);
    state.counters["MB/pack-year"] = bytesPerPackDay * 365 / 1e6;
    state.counters["MB/pack-year kept 90 days"] =
        (bytesPerPackDay * 90 + summaryBytesPerPackDay * 275) / 1e6;
}
BENCHMARK(BM_FileSizePerPackDay)
    ->Args({5, 4, 2})
    ->Args({3, 4, 2})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// One file for the trends benchmarks: two packs read side by side every 5 s, 1,000,000
// readings each (58 days), filled by one statement per pack and one for the summaries.
class BigFile {
public:
    static const BigFile& Get() {
        static const BigFile file;
        return file;
    }
    const std::string& path() const { return path_; }
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    double bytesPerReading() const { return bytesPerReading_; }

private:
    BigFile() : path_(folder_.File("history.sqlite3")) {
        {
            auto store = HistoryStore::Open(path_);
            if (!store) {
                error_ = store.error();
                return;
            }
        }
        auto db = bms::history::sql::Connection::Open(path_, 0x00000002 /* read-write */);
        if (!db) {
            error_ = db.error();
            return;
        }
        std::string cells;
        for (int k = 0; k < 10; ++k) {
            cells += ", 3600 + (i * 7 + " + std::to_string(k * 13) + ") % 150";
        }
        for (const auto& [serial, port, offset] :
             {std::tuple{kSerial, "/dev/ttyUSB0", 0},
              std::tuple{"BP10S19041207", "/dev/ttyUSB1", 2}}) {
            const std::string sql =
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                std::to_string(kBigPackReadings - 1) +
                ") INSERT INTO reading (time, utc_offset, port, serial_number, device_name, "
                "battery_code, extended, pack_voltage, current, capacity_left, "
                "full_charge_capacity, state_of_charge, state_of_health, temperature_tenths, "
                "cycle_count, max_charge_interval, cell1, cell2, cell3, cell4, cell5, cell6, "
                "cell7, cell8, cell9, cell10, cell_min, cell_max, cell_delta, flag1, flag2, "
                "flag3, flag4, flag5, flag6, flag7, flag8, flag9, flag10, board_date, complete, "
                "unanswered) SELECT " +
                std::to_string(kStart + offset) + " + i * 5, 28800, '" + port + "', '" + serial +
                "', 'Tavrin1.5V-BMS', 'AIJCAEKB0742', 1, 36000 + i % 150, -1250 + i % 50, "
                "7200 - i % 7200, 10000, 72 - i % 72, 96, 253 + i % 20, 132, 184" +
                cells +
                ", 3600, 3749, 149, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '2019-03-15 10:20', 1, x'' "
                "FROM n";
            // Both packs' rows end up in time order, as two ports recording side by side;
            // the ids differ from a real run, which interleaves them.
            if (auto status = db->Execute(sql.c_str()); !status) {
                error_ = status.error();
                return;
            }
        }
        // The five-minute summaries that appending would have kept.
        std::string columns = "serial_number, bucket, readings";
        std::string aggregates = "serial_number, time / 300 * 300, count(*)";
        for (int k = 1; k <= 10; ++k) {
            const std::string cell = "cell" + std::to_string(k);
            columns += ", " + cell + "_low, " + cell + "_high";
            aggregates += ", min(" + cell + "), max(" + cell + ")";
        }
        for (const char* name :
             {"pack_voltage", "current", "temperature_tenths", "state_of_charge"}) {
            columns += std::string(", ") + name + "_low, " + name + "_high";
            aggregates += std::string(", min(") + name + "), max(" + name + ")";
        }
        const std::string summaries = "INSERT INTO trend (" + columns + ") SELECT " + aggregates +
                                      " FROM reading GROUP BY serial_number, time / 300";
        if (auto status = db->Execute(summaries.c_str()); !status) {
            error_ = status.error();
            return;
        }
        db = bms::history::sql::Connection::Open(path_, 0x00000002);
        bytesPerReading_ =
            static_cast<double>(fs::file_size(path_)) / static_cast<double>(2 * kBigPackReadings);
    }

    TempFolder folder_;
    std::string path_;
    std::string error_;
    double bytesPerReading_ = 0;
};

// What opening the trends window costs: open the file, then one pack's range thinned to a
// chart 1,000 pixels wide. range(0): the range in days, 0 for all.
void BM_TrendsOfOnePack(benchmark::State& state) {
    const BigFile& file = BigFile::Get();
    if (!file.ok()) {
        state.SkipWithError(file.error().c_str());
        return;
    }
    const std::int64_t last = kStart + (kBigPackReadings - 1) * kInterval;
    std::optional<std::int64_t> since;
    if (state.range(0) > 0) {
        since = last - state.range(0) * 86400;
    }
    std::int64_t readings = 0;
    std::size_t points = 0;
    for (auto _ : state) {
        auto store = HistoryStore::Open(file.path());
        if (!store) {
            state.SkipWithError(store.error().c_str());
            return;
        }
        auto chart = store->Chart(kSerial, since, std::nullopt, 1000);
        if (!chart) {
            state.SkipWithError(chart.error().c_str());
            return;
        }
        readings = chart->readings;
        points = chart->series[0].size();
    }
    state.counters["readings"] = static_cast<double>(readings);
    state.counters["points/series"] = static_cast<double>(points);
    state.counters["file bytes/reading"] = file.bytesPerReading();
}
BENCHMARK(BM_TrendsOfOnePack)->Arg(1)->Arg(7)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
