#include "cli/HistoryCommand.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "cli/ExitStatus.h"
#include "cli/HistoryChoice.h"
#include "data/Text.h"
#include "history/HistoryStore.h"
#include "history/ReadingCsv.h"
#include "history/ReadingJson.h"
#include "history/ReadingText.h"

namespace bms::cli {

namespace {

void SayCannotRead(const std::string& reason) {
    std::fprintf(stderr, "The history file cannot be read: %s\n", reason.c_str());
}

bool Write(const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

}  // namespace

int RunHistory(const CliOptions& options) {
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
    auto store = history::HistoryStore::Open(*path);
    if (!store) {
        SayCannotRead(store.error());
        return kExitFailure;
    }

    if (options.pruneBefore) {
        const auto deleted = store->PruneBefore(*options.pruneBefore);
        if (!deleted) {
            std::fprintf(stderr, "The history file cannot be written: %s\n",
                         deleted.error().c_str());
            return kExitFailure;
        }
        std::printf("%lld readings deleted.\n", static_cast<long long>(*deleted));
        return std::fflush(stdout) == 0 ? kExitComplete : kExitFailure;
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
        std::fprintf(stderr, "The result could not be written to standard output.\n");
        return kExitFailure;
    }
    if (!queried) {
        SayCannotRead(queried.error());
        return kExitFailure;
    }
    return kExitComplete;
}

}  // namespace bms::cli
