/*
 * Runs a model pack's simulation without waiting in real time and appends its readings to a
 * history file. The pack file is checked first, then the time span is worked out and the store
 * opened, and only then does the simulation run. Readings collect in a batch that is written
 * whenever it is full and once more at the end. Problems with the pack file give the usage status;
 * store or output failures give the failure status.
 */
#include "cli/SimulateRecord.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "cli/ExitStatus.h"
#include "cli/Output.h"
#include "history/HistoryStore.h"
#include "history/IsoTime.h"
#include "packsim/ModelPackSource.h"
#include "packsim/PackModel.h"
#include "sim/PackProfile.h"

namespace bms::cli {

namespace {

// Readings per transaction: one sync each, and a watch recording into the same file gets its
// turn between them.
constexpr std::size_t kBatchReadings = 1000;

}  // namespace

int RunSimulateRecord(const CliOptions& options) {
    std::string error;
    // The contents are not used. This read comes first so that an unreadable file is reported with
    // its own error and not as a file of the wrong kind.
    if (std::string contents; !sim::ReadPackFile(options.profile, contents, error)) {
        Say(error);
        return kExitUsage;
    }
    if (!packsim::IsModelPackFile(options.profile)) {
        Say("simulate --record needs a model pack file (one that starts with base = model) as "
            "--profile: '" +
            options.profile + "' is not one.");
        return kExitUsage;
    }
    packsim::PackDescription description;
    if (!packsim::LoadPackDescription(options.profile, description, error)) {
        Say(error);
        return kExitUsage;
    }
    // Part seconds round up, so 90.2 becomes 91; a missing duration counts as 0.
    const auto duration = static_cast<std::int64_t>(std::ceil(options.durationSeconds.value_or(0)));
    // Without a given start, the run is placed to end now: at time 10000 with a duration of 3600
    // it starts at 6400.
    const std::int64_t start =
        options.start.value_or(static_cast<std::int64_t>(std::time(nullptr)) - duration);

    history::OpenOptions openOptions;
    openOptions.allowNetworkFileSystem = options.allowNetworkHistory;
    auto store = history::HistoryStore::Open(options.recordFile, openOptions);
    if (!store) {
        Say("The history file cannot be written: " + store.error());
        return kExitFailure;
    }

    packsim::Simulation simulation(description, start);
    std::vector<history::Reading> batch;
    batch.reserve(kBatchReadings);
    long long recorded = 0;
    // Gives true for an empty batch. The count grows only after a successful append, so the error
    // message tells how many readings earlier batches stored.
    const auto flush = [&]() {
        if (batch.empty()) {
            return true;
        }
        if (const history::Status status = store->AppendAll(batch); !status) {
            Say("The history file cannot be written: " + status.error() + " (" +
                std::to_string(recorded) + " readings were recorded before)");
            return false;
        }
        recorded += static_cast<long long>(batch.size());
        batch.clear();
        return true;
    };
    history::Reading reading;
    while (simulation.Next(start + duration, reading)) {
        reading.port = "simulated";
        // Worked out for each reading's own time, because a long run can cross a daylight-saving
        // change.
        reading.utcOffset = history::LocalUtcOffset(reading.time);
        batch.push_back(std::move(reading));
        if (batch.size() >= kBatchReadings && !flush()) {
            return kExitFailure;
        }
    }
    // Writes the remainder: of 2500 readings, the loop stores two batches of 1000 and this call
    // the last 500.
    if (!flush()) {
        return kExitFailure;
    }
    return PrintResult(std::to_string(recorded) + " readings recorded.\n") ? kExitComplete
                                                                           : kExitFailure;
}

}  // namespace bms::cli
