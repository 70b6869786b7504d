// The diagnosis of one pack with 1,000,000 readings: a day of the pack model's life (a charge
// to full, rides, rests, a discharge to the cut-off) repeated, shifted in time, until the
// count is reached. Prints the time to turn the readings into the diagnosis's series, to
// diagnose them, and (unless --store 0) to read them from a history file (whole readings, and
// the figures alone) and diagnose them, as bms-cli diagnose does. The file (about 250 MB) goes to
// the temporary folder and is removed at the end.
//
//   bench_diagnose [--readings N] [--store 0|1] [--report 1]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "WeakCellDay.h"
#include "diagnosis/Diagnose.h"
#include "diagnosis/DiagnosisJson.h"
#include "history/HistoryStore.h"
#include "packsim/PackModel.h"

namespace {

using namespace bms;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

}  // namespace

int main(int argc, char* argv[]) {
    std::size_t count = 1'000'000;
    bool store = true;
    bool report = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--readings") == 0) {
            count = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (std::strcmp(argv[i], "--store") == 0) {
            store = std::strcmp(argv[i + 1], "0") != 0;
        } else if (std::strcmp(argv[i], "--report") == 0) {
            report = std::strcmp(argv[i + 1], "0") != 0;
        }
    }
    auto start = Clock::now();
    const std::vector<history::Reading> day = bench::WeakCellDay(1'780'000'000);
    if (day.empty()) {
        std::fprintf(stderr, "the pack model gave no readings\n");
        return 1;
    }
    std::printf("pack model: %zu readings of a day in %.0f ms\n", day.size(), Ms(start));
    std::vector<history::Reading> readings;
    readings.reserve(count);
    for (std::int64_t shift = 0; readings.size() < count; shift += 86400) {
        for (const history::Reading& r : day) {
            if (readings.size() == count) {
                break;
            }
            readings.push_back(r);
            readings.back().time += shift;
        }
    }

    start = Clock::now();
    diagnosis::PackSeries series;
    series.Reserve(readings.size());
    for (const history::Reading& r : readings) {
        series.Add(r);
    }
    const double seriesMs = Ms(start);
    start = Clock::now();
    const diagnosis::Diagnosis d = diagnosis::Diagnose(series, "SIM0000000001", {});
    const double diagnoseMs = Ms(start);
    std::printf(
        "%zu readings: series %.0f ms, diagnosis %.0f ms (%zu capacity tests, %d steps, "
        "%zu findings, verdict %s)\n",
        readings.size(), seriesMs, diagnoseMs, d.capacityTests.size(), d.acceptedSteps,
        d.findings.size(), diagnosis::VerdictName(d.verdict));
    if (report) {
        std::printf("%s", diagnosis::DiagnosisReport(d).c_str());
    }
    if (!store) {
        return 0;
    }

    const std::string path = (std::filesystem::temp_directory_path() /
                              ("bench_diagnose-" + std::to_string(getpid()) + ".sqlite3"))
                                 .string();
    {
        auto writer = history::HistoryStore::Open(path);
        if (!writer) {
            std::fprintf(stderr, "%s\n", writer.error().c_str());
            return 1;
        }
        for (std::size_t at = 0; at < readings.size(); at += 20000) {
            std::vector<history::Reading> batch(
                readings.begin() + static_cast<std::ptrdiff_t>(at),
                readings.begin() +
                    static_cast<std::ptrdiff_t>(std::min(at + 20000, readings.size())));
            if (!writer->AppendAll(batch)) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }
    readings.clear();
    readings.shrink_to_fit();
    auto reader = history::HistoryStore::OpenReadOnly(path);
    start = Clock::now();
    std::size_t queried = 0;
    reader->Query({}, [&](const history::Reading&) {
        ++queried;
        return true;
    });
    std::printf(
        "the store's query alone, %zu readings handed to a callback that does nothing: "
        "%.0f ms\n",
        queried, Ms(start));
    start = Clock::now();
    std::size_t figures = 0;
    reader->QueryFigures({}, [&](const history::ReadingFigures&) {
        ++figures;
        return true;
    });
    std::printf(
        "the store's figures alone (what the diagnosis reads), %zu readings to a callback "
        "that does nothing: %.0f ms\n",
        figures, Ms(start));
    start = Clock::now();
    const auto fromStore = diagnosis::DiagnoseStore(
        *reader, {}, [](const std::string&) { return diagnosis::PackFacts{}; });
    const double storeMs = Ms(start);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::filesystem::remove(path + "-wal", ignored);
    std::filesystem::remove(path + "-shm", ignored);
    if (!fromStore || fromStore->size() != 1) {
        std::fprintf(stderr, "diagnosing from the store failed\n");
        return 1;
    }
    std::printf("from the history file (read-only open, query, series, diagnosis): %.0f ms\n",
                storeMs);
    return 0;
}
