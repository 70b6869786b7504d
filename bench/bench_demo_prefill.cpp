// The demo's pre-fill: the two visits of the demo pack made with the pack model and recorded
// into a fresh history file, as `bms-monitor --demo` does at start on a thread of its own.
// The demo promises a diagnosis within about 2 s of start; the pre-fill is most of it.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "TempFolder.h"
#include "history/HistoryPath.h"
#include "packsim/DemoVisits.h"
#include "sim/PackProfile.h"

namespace {

constexpr std::int64_t kNow = 1'800'000'000;

// The visits alone, in memory.
void BM_DemoVisits(benchmark::State& state) {
    const bms::packsim::DemoPack pack = bms::packsim::DemoPackOf(bms::sim::ExtendedProfile());
    std::size_t readings = 0;
    for (auto _ : state) {
        const auto visits = bms::packsim::MakeDemoVisits(pack, kNow);
        readings = visits.empty() ? 0 : visits[0].readings.size() + visits[1].readings.size();
        benchmark::DoNotOptimize(visits.data());
    }
    state.counters["readings"] = static_cast<double>(readings);
}
BENCHMARK(BM_DemoVisits)->Unit(benchmark::kMillisecond);

// Made and recorded into a new file, as at the demo's start.
void BM_DemoPrefill(benchmark::State& state) {
    const bms::packsim::DemoPack pack = bms::packsim::DemoPackOf(bms::sim::ExtendedProfile());
    bms::bench::TempFolder folder("bms-bench-demo");
    const std::string path = folder.File("demo.sqlite3");
    for (auto _ : state) {
        std::string error;
        bms::history::RemoveHistoryFiles(path, error);
        const bms::history::Status status = bms::packsim::PrefillDemoHistory(path, pack, kNow);
        if (!status) {
            state.SkipWithError(status.error().c_str());
            break;
        }
    }
}
BENCHMARK(BM_DemoPrefill)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
