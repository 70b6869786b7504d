// The pack model: how many simulated hours of readings (every 3 s, cells read after the
// current, noise) it produces per second of CPU, for a ride-and-charge day and a long rest.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "packsim/PackModel.h"

namespace {

using bms::packsim::PackDescription;

PackDescription Describe(const std::string& text) {
    PackDescription d;
    std::string error;
    bms::packsim::ParsePackDescription(text, d, error);
    return d;
}

constexpr std::int64_t kStart = 1800000000;

// The hours are used twice, as the span asked of the model and as the scale of the rate, so they
// must match the time really simulated. The description is parsed by the caller, outside the timed
// loop.
void RunHours(benchmark::State& state, const PackDescription& d, double hours) {
    std::int64_t readings = 0;
    for (auto _ : state) {
        const auto all = bms::packsim::RunReadings(d, kStart, hours * 3600);
        readings += static_cast<std::int64_t>(all.size());
        // Keeps the compiler from discarding readings that nothing else looks at.
        benchmark::DoNotOptimize(all.data());
    }
    // A rate counter is divided by CPU time: 10 iterations of 8 h in 2 s of CPU show as 40.
    state.counters["simulated h/CPU s"] = benchmark::Counter(
        hours * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["readings/CPU s"] =
        benchmark::Counter(static_cast<double>(readings), benchmark::Counter::kIsRate);
}

void BM_RideAndChargeDay(benchmark::State& state) {
    RunHours(state,
             Describe("start_soc = 90\ncurrent_noise_ma = 10\nvoltage_noise_mv = 1\n"
                      "drop_fraction = 0.02\nstep = ride 2h\nstep = rest 30m\n"
                      "step = charge 4A cv 4.15V until 0.5A\nstep = rest 1h\n"
                      "step = discharge 5A until 3.0V\nstep = rest 8h\n"),
             8);
}
BENCHMARK(BM_RideAndChargeDay)->Unit(benchmark::kMillisecond);

void BM_RestThreeDays(benchmark::State& state) {
    // The 72 hours equal the 3d step; change both together, or the rate no longer describes the
    // rest alone.
    RunHours(state, Describe("start_soc = 60\nvoltage_noise_mv = 1\nstep = rest 3d\n"), 72);
}
BENCHMARK(BM_RestThreeDays)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
