#include "cli/HistoryCommand.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "cli/ExitStatus.h"
#include "cli/HistoryChoice.h"
#include "cli/ImportCommand.h"
#include "cli/Output.h"
#include "data/Text.h"
#include "history/DiskSpace.h"
#include "history/HistoryStore.h"
#include "history/ReadingCsv.h"
#include "history/ReadingJson.h"
#include "history/ReadingText.h"

namespace bms::cli {

namespace {

void SayCannotRead(const std::string& reason) {
    Say("The history file cannot be read: " + reason);
}

bool Write(const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

// Pruning writes into the write-ahead log before any page is given back: without that
// room it would fail halfway, so it does not start.
constexpr std::uint64_t kPruneNeedsBytes = 8 * 1024 * 1024;

std::string Megabytes(std::uint64_t bytes) {
    return std::to_string((bytes + 512 * 1024) / (1024 * 1024)) + " MB";
}

int Prune(const std::string& path, std::int64_t before, const history::OpenOptions& openOptions) {
    const auto cannotWrite = [](const std::string& reason) {
        Say("The history file cannot be written: " + reason);
        return kExitFailure;
    };
    if (const auto free = history::FreeBytes(path); free && *free < kPruneNeedsBytes) {
        return cannotWrite(path + ": its file system has " + Megabytes(*free) +
                           " free, and pruning needs " + Megabytes(kPruneNeedsBytes) +
                           " for its write-ahead log. Free some space and try again; nothing "
                           "was deleted.");
    }
    auto store = history::HistoryStore::Open(path, openOptions);
    if (!store) {
        return cannotWrite(store.error());
    }
    // A few thousand readings per transaction: the log stays small, and readers and a
    // recording watch get their turn between them.
    const auto deleted = store->PruneBefore(before);
    if (!deleted) {
        return cannotWrite(deleted.error());
    }
    if (const history::Status reclaimed = store->ReclaimSpace(); !reclaimed) {
        Say("The readings were deleted, but their space was not given back to the file "
            "system: " +
            reclaimed.error());
    }
    // The log is left empty when no reader holds it; otherwise the next writer reuses it.
    store->RunCheckpoint(history::HistoryStore::Checkpoint::Truncate);
    return PrintResult(std::to_string(*deleted) + " readings deleted.\n") ? kExitComplete
                                                                          : kExitFailure;
}

}  // namespace

int RunHistory(const CliOptions& options) {
    if (!options.importFile.empty()) {
        return RunHistoryImport(options);
    }
    const auto path = HistoryPathToRead(options.historyFile);
    if (!path) {
        SayCannotRead(path.error());
        return kExitFailure;
    }
    // Looking at the history never makes a file.
    std::error_code error;
    if (!std::filesystem::exists(*path, error)) {
        SayCannotRead(*path + ": there is no such file.");
        return kExitFailure;
    }
    history::OpenOptions openOptions;
    openOptions.allowNetworkFileSystem = options.allowNetworkHistory;

    if (options.pruneBefore) {
        return Prune(*path, *options.pruneBefore, openOptions);
    }

    // Reading needs no write access and never changes the file (nor upgrades it).
    auto store = history::HistoryStore::OpenReadOnly(*path, openOptions);
    if (!store) {
        SayCannotRead(store.error());
        return kExitFailure;
    }

    history::ReadingFilter filter;
    // Stored serial numbers are the board's Latin-1 bytes; one that cannot be written in
    // Latin-1 matches none of them.
    bool noneCanMatch = false;
    if (options.serialNumber) {
        filter.serialNumber = Utf8ToLatin1(*options.serialNumber);
        noneCanMatch = !filter.serialNumber;
    }
    filter.since = options.since;
    filter.until = options.until;

    bool written = true;
    if (options.csv) {
        written = Write(history::CsvHeader());
    } else if (!options.json) {
        written = Write(history::HistoryTableHeading() + "\n");
    }
    const auto each = [&](const history::Reading& reading) {
        if (options.csv) {
            written = Write(history::ReadingToCsv(reading));
        } else if (options.json) {
            written = Write(history::ReadingToJson(reading) + "\n");
        } else {
            written = Write(history::HistoryTableRow(reading) + "\n");
        }
        return written;
    };
    const history::Status queried =
        noneCanMatch || !written ? history::Status::Ok() : store->Query(filter, each);
    if (std::fflush(stdout) != 0 || !written) {
        Say("The result could not be written to standard output.");
        return kExitFailure;
    }
    if (!queried) {
        SayCannotRead(queried.error());
        return kExitFailure;
    }
    return kExitComplete;
}

}  // namespace bms::cli
