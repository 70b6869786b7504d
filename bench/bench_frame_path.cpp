// Throughput of the receive path: Feed (with CheckFrame inside) over a large recorded stream
// of a board's answers with noise between them, beside memchr over the same bytes.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "CycleAnswers.h"
#include "link/FrameAssembler.h"

namespace {

// A lower bound: BuildStream finishes the cycle it is in, so the stream ends on a whole answer a
// little past 8 MiB.
constexpr std::size_t kStreamBytes = 8u << 20;
constexpr double kLineBytesPerSecond = 960.0;           // 9600 baud, 8N1: ten bits a byte
constexpr double kTargetFramesPerSecond = 2'560'000.0;  // ten times 256,000

struct Stream {
    std::vector<std::uint8_t> bytes;
    std::size_t frames = 0;
    std::size_t frameBytes = 0;   // without the noise
    std::uint8_t absentByte = 0;  // for memchr: a value that occurs nowhere in the stream
};

// noisy: 0 to 32 random bytes between frames, never the absent byte.
Stream BuildStream(bool noisy) {
    const auto answers = bms::bench::CycleAnswers();
    // Marks the byte values the answers contain, so that one outside them can be kept out of the
    // noise as well.
    std::array<bool, 256> used{};
    for (const auto& answer : answers) {
        for (const std::uint8_t b : answer) {
            used[b] = true;
        }
    }
    Stream stream;
    // Takes the highest unused value. Were all 256 in use, absentByte would stay 0 and
    // BM_MemchrNoisy would stop with its error.
    for (int v = 255; v >= 0; --v) {
        if (!used[static_cast<std::size_t>(v)]) {
            stream.absentByte = static_cast<std::uint8_t>(v);
            break;
        }
    }
    // A fixed seed gives the same gaps and noise on each run with the same standard library, so
    // results can be compared.
    std::mt19937 rng(20240601u);
    std::uniform_int_distribution<int> gap(0, 32);
    // One value short of a full byte, because the push below steps over the absent one. With 250
    // absent, 249 stays 249, 250 becomes 251 and 254 becomes 255.
    std::uniform_int_distribution<int> noiseByte(0, 254);
    stream.bytes.reserve(kStreamBytes + 4096);
    while (stream.bytes.size() < kStreamBytes) {
        for (const auto& answer : answers) {
            if (noisy) {
                for (int n = gap(rng); n > 0; --n) {
                    const int v = noiseByte(rng);
                    stream.bytes.push_back(
                        static_cast<std::uint8_t>(v >= stream.absentByte ? v + 1 : v));
                }
            }
            stream.bytes.insert(stream.bytes.end(), answer.begin(), answer.end());
            ++stream.frames;
            stream.frameBytes += answer.size();
        }
    }
    return stream;
}

// Built on first use and then shared, so the noisy feed, memchr and the summary all refer to the
// same bytes.
const Stream& NoisyStream() {
    static const Stream stream = BuildStream(true);
    return stream;
}
const Stream& CleanStream() {
    static const Stream stream = BuildStream(false);
    return stream;
}

// Chunk sizes as the serial kit delivers them: 1 to 2048 bytes; fixed sizes, and a random
// mix of 64 to 2048 (chunk argument 0).
std::vector<std::size_t> ChunkSizes(std::size_t total, std::size_t fixed) {
    std::vector<std::size_t> sizes;
    std::mt19937 rng(7u);
    std::uniform_int_distribution<std::size_t> pick(64, 2048);
    for (std::size_t at = 0; at < total;) {
        // The last chunk is cut to what is left, so the sizes add up to total exactly: 5000 bytes
        // at 2048 give 2048, 2048 and 904.
        const std::size_t n = std::min(total - at, fixed != 0 ? fixed : pick(rng));
        sizes.push_back(n);
        at += n;
    }
    return sizes;
}

// Chunk sizes are drawn before the timed loop, which keeps the random generator out of the
// measurement. One assembler serves all the iterations, so whatever it holds at the end of one
// pass carries over into the next.
void FeedStream(benchmark::State& state, const Stream& stream) {
    const std::vector<std::size_t> sizes =
        ChunkSizes(stream.bytes.size(), static_cast<std::size_t>(state.range(0)));
    std::uint64_t accepted = 0;
    bms::FrameAssembler assembler([&accepted](std::span<const std::uint8_t> frame) {
        benchmark::DoNotOptimize(frame.data());
        ++accepted;
    });
    for (auto _ : state) {
        const std::uint8_t* at = stream.bytes.data();
        for (const std::size_t n : sizes) {
            assembler.Feed(at, n);
            at += n;
        }
    }
    // Only a shortfall is an error; a count above the number of frames built in is let through.
    if (accepted < static_cast<std::uint64_t>(state.iterations()) * stream.frames) {
        state.SkipWithError("frames were lost");
        return;
    }
    // The library turns this into the bytes_per_second counter that SummaryReporter looks up.
    // Noise counts here, but not in avg_frame_bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(stream.bytes.size()));
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(accepted), benchmark::Counter::kIsRate);
    state.counters["avg_frame_bytes"] =
        static_cast<double>(stream.frameBytes) / static_cast<double>(stream.frames);
}

void BM_FeedNoisy(benchmark::State& state) {
    FeedStream(state, NoisyStream());
}
void BM_FeedClean(benchmark::State& state) {
    FeedStream(state, CleanStream());
}

// The reference speed for a plain pass over the bytes. The value searched for must be absent,
// since a match would end the scan early and make memchr look faster than it is.
void BM_MemchrNoisy(benchmark::State& state) {
    const Stream& stream = NoisyStream();
    for (auto _ : state) {
        const void* found =
            std::memchr(stream.bytes.data(), stream.absentByte, stream.bytes.size());
        benchmark::DoNotOptimize(found);
        if (found != nullptr) {
            state.SkipWithError("the byte searched for is in the stream");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(stream.bytes.size()));
}

BENCHMARK(BM_FeedNoisy)->ArgName("chunk")->Arg(64)->Arg(256)->Arg(2048)->Arg(0);
BENCHMARK(BM_FeedClean)->ArgName("chunk")->Arg(0);
// Without arguments the reported name stays bare, which is what PrintSummary looks up; the feeds
// get names such as BM_FeedNoisy/chunk:64.
BENCHMARK(BM_MemchrNoisy);

// Keeps every run's rates so that the summary can set them side by side.
class SummaryReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Keeps the usual console table, which this override would otherwise replace.
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Failed runs have no usable rates, and aggregates such as a mean would overwrite the
            // measured ones.
            if (run.error_occurred || run.run_type != Run::RT_Iteration) {
                continue;
            }
            // Repetitions share a name, so the last one reported wins.
            Rates& rates = rates_[run.benchmark_name()];
            if (auto it = run.counters.find("bytes_per_second"); it != run.counters.end()) {
                rates.bytesPerSecond = it->second.value;
            }
            if (auto it = run.counters.find("frames/s"); it != run.counters.end()) {
                rates.framesPerSecond = it->second.value;
            }
            if (auto it = run.counters.find("avg_frame_bytes"); it != run.counters.end()) {
                rates.averageFrameBytes = it->second.value;
            }
        }
    }

    void PrintSummary() const {
        const auto memchr = rates_.find("BM_MemchrNoisy");
        std::printf("\n== frame path summary ==\n");
        std::printf("stream: %zu bytes, %zu frames (%.1f bytes a frame, noise between)\n",
                    NoisyStream().bytes.size(), NoisyStream().frames,
                    static_cast<double>(NoisyStream().frameBytes) /
                        static_cast<double>(NoisyStream().frames));
        if (memchr != rates_.end()) {
            std::printf("%-28s %10.1f MB/s\n", "memchr (absent byte)",
                        memchr->second.bytesPerSecond / 1e6);
        }
        for (const auto& [name, rates] : rates_) {
            // Passes over memchr, which sets no frames/s counter and so keeps the default 0; it
            // has its own line above.
            if (rates.framesPerSecond <= 0) {
                continue;
            }
            // Frames the serial line could carry with no gaps: at 30 bytes a frame, 960 / 30 = 32
            // a second.
            const double lineFrames = kLineBytesPerSecond / rates.averageFrameBytes;
            std::printf("%-28s %10.1f MB/s", name.c_str(), rates.bytesPerSecond / 1e6);
            // A benchmark filter can leave memchr out; the comparison is then dropped and the rest
            // still printed.
            if (memchr != rates_.end() && memchr->second.bytesPerSecond > 0) {
                std::printf("  = 1/%.1f of memchr",
                            memchr->second.bytesPerSecond / rates.bytesPerSecond);
            }
            std::printf(
                "\n%-28s %10.0f frames/s  = %.0f x the 9600-baud line (%.1f frames/s)"
                "  = %.2f x the 2,560,000 frames/s target\n",
                "", rates.framesPerSecond, rates.framesPerSecond / lineFrames, lineFrames,
                rates.framesPerSecond / kTargetFramesPerSecond);
        }
    }

private:
    struct Rates {
        double bytesPerSecond = 0;
        double framesPerSecond = 0;
        double averageFrameBytes = 0;
    };
    // Sorted by name as text, so the summary lists chunk:0, chunk:2048, chunk:256, chunk:64 rather
    // than the order of the runs.
    std::map<std::string, Rates> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    // Must come first: it takes the library's own flags out of argv, so that what remains can be
    // reported as unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // A main of its own is needed to pass this reporter in and still have its collected rates for
    // the summary after the runs.
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
