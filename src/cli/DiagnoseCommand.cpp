#include "cli/DiagnoseCommand.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "cli/ExitStatus.h"
#include "cli/HistoryChoice.h"
#include "data/Text.h"
#include "diagnosis/Diagnose.h"
#include "diagnosis/DiagnosisJson.h"
#include "history/HistoryStore.h"

namespace bms::cli {

namespace {

int CannotRead(const std::string& reason) {
    std::fprintf(stderr, "The history file cannot be read: %s\n", reason.c_str());
    return kExitFailure;
}

}  // namespace

int RunDiagnose(const CliOptions& options) {
    const auto path = HistoryPathToRead(options.historyFile);
    if (!path) {
        return CannotRead(path.error());
    }
    // Diagnosing never makes a file.
    std::error_code error;
    if (!std::filesystem::exists(*path, error)) {
        return CannotRead(*path + ": there is no such file.");
    }
    history::OpenOptions openOptions;
    openOptions.allowNetworkFileSystem = options.allowNetworkHistory;
    auto store = history::HistoryStore::OpenReadOnly(*path, openOptions);
    if (!store) {
        return CannotRead(store.error());
    }
    history::ReadingFilter filter;
    filter.since = options.since;
    filter.until = options.until;
    if (options.serialNumber) {
        filter.serialNumber = Utf8ToLatin1(*options.serialNumber);
        if (!filter.serialNumber) {
            std::fprintf(stderr, "No pack has the serial number %s.\n",
                         options.serialNumber->c_str());
            return kExitFailure;
        }
    }
    // The pack's description (chemistry, rated capacity) is not kept in the history yet:
    // both are inferred from the readings.
    const auto facts = [](const std::string&) { return diagnosis::PackFacts{}; };
    const auto diagnoses = diagnosis::DiagnoseStore(*store, filter, facts);
    if (!diagnoses) {
        return CannotRead(diagnoses.error());
    }
    if (diagnoses->empty()) {
        std::fprintf(stderr, "No reading of a pack with a serial number is in that range.\n");
        return kExitFailure;
    }
    std::string out;
    for (const diagnosis::Diagnosis& d : *diagnoses) {
        if (options.json) {
            out += diagnosis::DiagnosisToJson(d) + "\n";
        } else {
            out += (out.empty() ? "" : "\n") + diagnosis::DiagnosisReport(d);
        }
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "The result could not be written to standard output.\n");
        return kExitFailure;
    }
    return kExitComplete;
}

}  // namespace bms::cli
