/*
 * Takes readings from a file the user names into the history file by one of two routes, chosen by
 * the file's first bytes. A SQLite database is held open as an ImportSource and copied by
 * HistoryStore::ImportFrom; anything else goes to the CSV reader. The source has to pass its check
 * before folders are made or the store is opened, so those steps must keep their order. A fault in
 * the source ends in kExitUsage, a fault of the history file in kExitFailure.
 */
#include "cli/ImportCommand.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "cli/ExitStatus.h"
#include "cli/HistoryChoice.h"
#include "cli/Output.h"
#include "history/HistoryPath.h"
#include "history/HistoryStore.h"
#include "history/ImportSource.h"
#include "history/ReadingCsvImport.h"
#include "userfile/UserFileRead.h"

namespace bms::cli {
namespace {

int CannotImport(const std::string& reason) {
    Say("The file cannot be imported: " + reason);
    return kExitUsage;
}

int CannotWrite(const std::string& reason) {
    Say("The history file cannot be written: " + reason);
    return kExitFailure;
}

// Every SQLite database starts with these 16 bytes; anything else is read as CSV (whose
// reader then says why a file it cannot open is refused).
bool IsDatabase(const std::string& path) {
    // The 15 characters and the literal's closing zero byte make up the 16, so sizeof is right
    // here and a strlen would leave the last byte unchecked.
    static constexpr char kMagic[] = "SQLite format 3";
    const userfile::OpenOutcome opened = userfile::OpenUserFile(path);
    if (opened.fd < 0) {
        return false;
    }
    char header[sizeof kMagic] = {};
    std::size_t got = 0;
    // read may deliver less than was asked, so the loop goes on from got. A file of 10 bytes ends
    // it with got at 10 and fails the length test below.
    while (got < sizeof header) {
        const ssize_t n = ::read(opened.fd, header + got, sizeof header - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(opened.fd);
    return got == sizeof header && std::memcmp(header, kMagic, sizeof kMagic) == 0;
}

int Summary(const history::HistoryStore::ImportCounts& counts) {
    // The readings are already stored by now; kExitFailure from here means that the counts could
    // not be printed.
    return PrintResult(std::to_string(counts.imported) + " readings imported, " +
                       std::to_string(counts.skipped) + " already in the history skipped.\n")
               ? kExitComplete
               : kExitFailure;
}

}  // namespace

int RunHistoryImport(const CliOptions& options) {
    const std::string& source = options.importFile;
    // A FIFO or a device would hang or feed the reader without end.
    if (const std::string why = userfile::CheckRegularFile(source); !why.empty()) {
        return CannotImport(source + ": " + why + ".");
    }
    const auto settings = RecordingSettings(options.historyFile, options.allowNetworkHistory);
    if (!settings) {
        return CannotWrite(settings.error());
    }
    const bool database = IsDatabase(source);
    history::OpenOptions sourceOptions;
    sourceOptions.allowNetworkFileSystem = options.allowNetworkHistory;
    // Checked whole before the history file is opened or made: a file that cannot be imported
    // changes nothing.
    std::optional<history::ImportSource> other;
    // An empty other is what later sends the run down the CSV route.
    if (database) {
        auto opened = history::ImportSource::Open(source, sourceOptions);
        if (!opened) {
            return CannotImport(opened.error() + ". Nothing was imported.");
        }
        other.emplace(std::move(*opened));
    } else if (const std::string problem = history::CheckCsvFile(source); !problem.empty()) {
        return CannotImport(problem + ". Nothing was imported.");
    }
    if (settings->createFolders) {
        if (const history::Status made = history::CreateParentFolders(settings->path); !made) {
            return CannotWrite(made.error());
        }
    }
    auto store = history::HistoryStore::Open(settings->path, settings->open);
    if (!store) {
        return CannotWrite(store.error());
    }
    if (other) {
        const auto counts = store->ImportFrom(*other);
        if (!counts) {
            // ImportFrom reads one database and writes another, so its error alone does not tell
            // which side failed; readFailed decides the message and the exit status.
            return other->readFailed() ? CannotImport(counts.error()) : CannotWrite(counts.error());
        }
        return Summary(*counts);
    }
    // CheckCsvFile has already passed this file, hence no second check. Rows are stored in
    // batches, so a bad line met now can follow rows that stay in the history.
    const history::CsvImportOutcome outcome = history::ImportCsvFile(
        *store, source, history::HistoryStore::kImportBatchRows, /*checkFirst=*/false);
    switch (outcome.failure) {
        case history::CsvImportOutcome::Failure::BadInput:
            // Only when the file changed after it was checked.
            return CannotImport(outcome.reason + " (the file changed while it was read; " +
                                std::to_string(outcome.counts.imported) +
                                " readings were imported before).");
        case history::CsvImportOutcome::Failure::Store:
            return CannotWrite(outcome.reason);
        case history::CsvImportOutcome::Failure::None:
            break;
    }
    return Summary(outcome.counts);
}

}  // namespace bms::cli
