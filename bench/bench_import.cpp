// history import of 1,000,000 readings: from the CSV history --csv writes (checked whole
// first, then imported a thousand per transaction) and from another history file; and the
// same file imported a second time, when every reading is already there. The inputs are made
// before the timing, in the temporary folder for the run only. The peak resident memory
// shows that the import holds one batch, not the file.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "PackReadings.h"
#include "TempFolder.h"
#include "history/HistoryStore.h"
#include "history/ReadingCsv.h"
#include "history/ReadingCsvImport.h"

namespace {

namespace fs = std::filesystem;
using bms::history::HistoryStore;
using bms::history::Reading;

constexpr std::int64_t kStart = 1797404645;
constexpr std::int64_t kRows = 1000000;

// A run's files, removed at its end.
class TempFolder : public bms::bench::TempFolder {
public:
    TempFolder() : bms::bench::TempFolder("bms-bench-import") {}
};

Reading Row(std::int64_t n) {
    // Two packs side by side, each every 5 s.
    return bms::bench::PackReading(n / 2, kStart + (n / 2) * 5,
                                   n % 2 == 0 ? "TV15A1903150042" : "BP10S19041207",
                                   n % 2 == 0 ? "/dev/ttyUSB0" : "/dev/ttyUSB1");
}

// The inputs, made once for every benchmark of the run.
struct Inputs {
    TempFolder folder;
    std::string csv = folder.File("readings.csv");
    std::string history = folder.File("source.sqlite3");
    bool made = false;

    bool Make() {
        if (made) {
            return true;
        }
        std::FILE* out = std::fopen(csv.c_str(), "wb");
        if (out == nullptr) {
            return false;
        }
        std::string text = bms::history::CsvHeader();
        for (std::int64_t n = 0; n < kRows; ++n) {
            text += bms::history::ReadingToCsv(Row(n));
            if (text.size() > (1 << 20)) {
                std::fwrite(text.data(), 1, text.size(), out);
                text.clear();
            }
        }
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
        auto store = HistoryStore::Open(history);
        if (!store) {
            return false;
        }
        std::vector<Reading> group;
        for (std::int64_t n = 0; n < kRows; ++n) {
            group.push_back(Row(n));
            if (group.size() == 20000 || n + 1 == kRows) {
                if (!store->AppendAll(group)) {
                    return false;
                }
                group.clear();
            }
        }
        made = true;
        return true;
    }
};

Inputs& TheInputs() {
    static Inputs inputs;
    return inputs;
}

double PeakResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Arg 0: from the CSV, 1: from another history file. With the second import into the same
// file every reading is skipped.
void BM_Import(benchmark::State& state) {
    Inputs& inputs = TheInputs();
    if (!inputs.Make()) {
        state.SkipWithError("the inputs could not be made");
        return;
    }
    const bool fromCsv = state.range(0) == 0;
    const bool again = state.range(1) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        TempFolder folder;
        const std::string path = folder.File("history.sqlite3");
        auto store = HistoryStore::Open(path);
        if (!store) {
            state.SkipWithError(store.error().c_str());
            return;
        }
        const auto import = [&]() -> std::int64_t {
            if (fromCsv) {
                const auto outcome = bms::history::ImportCsvFile(*store, inputs.csv);
                return outcome.reason.empty() ? outcome.counts.imported + outcome.counts.skipped
                                              : -1;
            }
            const auto counts = store->ImportHistoryFile(inputs.history);
            return counts ? counts->imported + counts->skipped : -1;
        };
        if (again && import() != kRows) {
            state.SkipWithError("the first import failed");
            return;
        }
        state.ResumeTiming();
        if (import() != kRows) {
            state.SkipWithError("the import failed");
            return;
        }
    }
    state.counters["rows_per_s"] = benchmark::Counter(
        static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_rss_MB"] = PeakResidentMegabytes();
    state.counters["csv_MB"] = static_cast<double>(fs::file_size(inputs.csv)) / 1e6;
}
BENCHMARK(BM_Import)
    ->ArgNames({"from_history", "again"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
