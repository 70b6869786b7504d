#include "cli/SimulateRecord.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "cli/ExitStatus.h"
#include "history/HistoryStore.h"
#include "history/IsoTime.h"
#include "packsim/ModelPackSource.h"
#include "packsim/PackModel.h"

namespace bms::cli {

namespace {

// Readings per transaction: one sync each, and a watch recording into the same file gets its
// turn between them.
constexpr std::size_t kBatchReadings = 1000;

}  // namespace

int RunSimulateRecord(const CliOptions& options) {
    if (!packsim::IsModelPackFile(options.profile)) {
        std::fprintf(stderr,
                     "simulate --record needs a model pack file (one that starts with "
                     "base = model) as --profile: '%s' is not one.\n",
                     options.profile.c_str());
        return kExitUsage;
    }
    packsim::PackDescription description;
    std::string error;
    if (!packsim::LoadPackDescription(options.profile, description, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitUsage;
    }
    const auto duration = static_cast<std::int64_t>(std::ceil(options.durationSeconds.value_or(0)));
    const std::int64_t start =
        options.start.value_or(static_cast<std::int64_t>(std::time(nullptr)) - duration);

    history::OpenOptions openOptions;
    openOptions.allowNetworkFileSystem = options.allowNetworkHistory;
    auto store = history::HistoryStore::Open(options.recordFile, openOptions);
    if (!store) {
        std::fprintf(stderr, "The history file cannot be written: %s\n", store.error().c_str());
        return kExitFailure;
    }

    packsim::Simulation simulation(description, start);
    std::vector<history::Reading> batch;
    batch.reserve(kBatchReadings);
    long long recorded = 0;
    const auto flush = [&]() {
        if (batch.empty()) {
            return true;
        }
        if (const history::Status status = store->AppendAll(batch); !status) {
            std::fprintf(stderr,
                         "The history file cannot be written: %s (%lld readings were "
                         "recorded before)\n",
                         status.error().c_str(), recorded);
            return false;
        }
        recorded += static_cast<long long>(batch.size());
        batch.clear();
        return true;
    };
    history::Reading reading;
    while (simulation.Next(start + duration, reading)) {
        reading.port = "simulated";
        reading.utcOffset = history::LocalUtcOffset(reading.time);
        batch.push_back(std::move(reading));
        if (batch.size() >= kBatchReadings && !flush()) {
            return kExitFailure;
        }
    }
    if (!flush()) {
        return kExitFailure;
    }
    std::printf("%lld readings recorded.\n", recorded);
    return std::fflush(stdout) == 0 ? kExitComplete : kExitFailure;
}

}  // namespace bms::cli
