#include "cli/DiagnoseCommand.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "cli/ExitStatus.h"
#include "cli/HistoryChoice.h"
#include "cli/Output.h"
#include "cli/VisitRange.h"
#include "data/Text.h"
#include "diagnosis/Diagnose.h"
#include "diagnosis/DiagnosisJson.h"
#include "diagnosis/StoredDiagnosis.h"
#include "history/HistoryStore.h"

namespace bms::cli {

namespace {

int CannotRead(const std::string& reason) {
    Say("The history file cannot be read: " + reason);
    return kExitFailure;
}

// What the history keeps of each pack: its description, first resistances and what it ever
// showed. What cannot be read is left out (the diagnosis infers it and says so). For one pack
// only its own rows are read (through the index of its readings by time): the list of every
// pack reads the whole history.
class HistoryFacts {
public:
    HistoryFacts(history::HistoryStore& store, bool onePack) : store_(store), onePack_(onePack) {
        if (onePack_) {
            return;
        }
        if (auto packs = store.ListPacks()) {
            for (history::PackSummary& pack : *packs) {
                summaries_.emplace(pack.serialNumber, std::move(pack));
            }
        }
    }

    diagnosis::PackFacts operator()(const std::string& serial) {
        std::optional<history::PackDescription> description;
        if (auto found = store_.FindPackDescription(serial)) {
            description = *found;
        }
        history::CellResistances first{};
        if (auto stored = store_.FirstResistances(serial)) {
            first = *stored;
        }
        return diagnosis::FactsFromHistory(description, first, Summary(serial));
    }

private:
    std::optional<history::PackSummary> Summary(const std::string& serial) {
        if (onePack_) {
            auto found = store_.FindPackSummary(serial);
            return found ? *found : std::nullopt;
        }
        if (const auto it = summaries_.find(serial); it != summaries_.end()) {
            return it->second;
        }
        return std::nullopt;
    }

    history::HistoryStore& store_;
    bool onePack_;
    std::map<std::string, history::PackSummary> summaries_;
};

// Each diagnosis is a visit the history keeps with its pack. A file that cannot be written
// is said on standard error; the report stands and the status is not changed.
void StoreVisits(const std::string& path, const history::OpenOptions& openOptions,
                 const std::vector<diagnosis::Diagnosis>& diagnoses) {
    auto store = history::HistoryStore::Open(path, openOptions);
    if (!store) {
        Say("The diagnosis was not stored: " + store.error());
        return;
    }
    const std::int64_t now = std::time(nullptr);
    for (const diagnosis::Diagnosis& d : diagnoses) {
        history::DiagnosisRecord record = diagnosis::RecordOf(d, now);
        if (const auto stored = store->StoreDiagnosis(record); !stored) {
            Say("The diagnosis was not stored: " + stored.error());
            return;
        }
    }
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
    history::ReadingFilter filter;
    filter.since = options.since;
    filter.until = options.until;
    if (options.serialNumber) {
        filter.serialNumber = Utf8ToLatin1(*options.serialNumber);
        if (!filter.serialNumber) {
            Say("No pack has the serial number " + *options.serialNumber + ".");
            return kExitFailure;
        }
    }
    // Read through a read-only open, closed before the visits are stored (the writer's open
    // may upgrade an older file). Each pack is diagnosed over its own choice of readings.
    std::string noSuchVisit;
    const auto diagnoses = [&]() -> history::Result<std::vector<diagnosis::Diagnosis>> {
        auto store = history::HistoryStore::OpenReadOnly(*path, openOptions);
        if (!store) {
            return store.status();
        }
        std::vector<std::string> serials;
        if (filter.serialNumber) {
            serials.push_back(*filter.serialNumber);
        } else {
            auto packs = store->ListPacks();
            if (!packs) {
                return packs.status();
            }
            for (const history::PackSummary& pack : *packs) {
                if (pack.readings > 0) {
                    serials.push_back(pack.serialNumber);
                }
            }
        }
        HistoryFacts facts(*store, filter.serialNumber.has_value());
        std::vector<diagnosis::Diagnosis> result;
        for (const std::string& serial : serials) {
            auto range = ChooseRange(*store, serial, options);
            if (!range) {
                noSuchVisit = options.visit ? range.error() : "";
                return range.status();
            }
            diagnosis::PackFacts packFacts = facts(serial);
            packFacts.visitRanges = range->visits;
            auto one = diagnosis::DiagnoseStore(
                *store, history::ReadingFilter{serial, range->since, range->until},
                [&packFacts](const std::string&) { return packFacts; });
            if (!one) {
                return one.status();
            }
            for (diagnosis::Diagnosis& d : *one) {
                d.visit = range->visit;
                result.push_back(std::move(d));
            }
        }
        return result;
    }();
    if (!diagnoses && !noSuchVisit.empty()) {
        std::fprintf(stderr, "%s\n", noSuchVisit.c_str());
        return kExitFailure;
    }
    if (!diagnoses) {
        return CannotRead(diagnoses.error());
    }
    if (diagnoses->empty()) {
        Say("No reading of a pack with a serial number is in that range.");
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
    // The report holds the board's texts: cleaned on their way to the terminal.
    if (!PrintResult(out)) {
        return kExitFailure;
    }
    StoreVisits(*path, openOptions, *diagnoses);
    return kExitComplete;
}

}  // namespace bms::cli
