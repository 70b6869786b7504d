// Frames per second through DecodeResponse with a display that draws nothing and the
// system clock, which reads the time zone for every frame as the window's decoding does.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include "CycleAnswers.h"
#include "data/BatteryData.h"
#include "data/BatteryDisplay.h"
#include "data/Clock.h"
#include "data/DecodeResponse.h"

namespace {

// DecodeResponse takes the frame without its CR LF.
std::vector<std::vector<std::uint8_t>> CycleFrames() {
    std::vector<std::vector<std::uint8_t>> frames = bms::bench::CycleAnswers();
    for (auto& frame : frames) {
        frame.resize(frame.size() - 2);
    }
    return frames;
}

// resetEachCycle: as after a "ReadData" click; otherwise the record fills once and then
// stays full, as under auto read, where every charge-interval and use-date answer runs the
// search for the longest interval again.
void DecodeCycles(benchmark::State& state, bool resetEachCycle) {
    const auto frames = CycleFrames();
    bms::CBatteryData record;
    bms::NullDisplay display;
    bms::SystemClock clock;
    const bms::DecodeTarget target{record, display, clock};
    for (auto _ : state) {
        if (resetEachCycle) {
            record.Reset();
        }
        record.m_rawText.clear();
        for (const auto& frame : frames) {
            bms::DecodeResponse(target, std::span<const std::uint8_t>(frame));
        }
        benchmark::DoNotOptimize(record.m_useDateCount);
    }
    if (record.m_serialNumber.empty() || record.m_useDateCount != 10) {
        state.SkipWithError("the cycle did not decode");
        return;
    }
    const auto decoded =
        static_cast<double>(state.iterations()) * static_cast<double>(frames.size());
    state.counters["frames/s"] = benchmark::Counter(decoded, benchmark::Counter::kIsRate);
    state.counters["frames/cycle"] = static_cast<double>(frames.size());
}

void BM_DecodeAutoReadCycle(benchmark::State& state) {
    DecodeCycles(state, false);
}
void BM_DecodeCycleAfterReset(benchmark::State& state) {
    DecodeCycles(state, true);
}

BENCHMARK(BM_DecodeAutoReadCycle);
BENCHMARK(BM_DecodeCycleAfterReset);

}  // namespace

BENCHMARK_MAIN();
