/*
 * Lists the packs of the history file or stores the description of one. List opens the store
 * read-only and builds the whole table in memory before printing it. Where a pack has no chemistry
 * or capacity set, it falls back on values derived from the last diagnosis and the readings,
 * marked with a star that a footnote explains. Set opens the store for writing, making folders
 * first if the settings ask for it, and then reads the description back to print what is really
 * stored.
 */
#include "cli/PackCommand.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/ExitStatus.h"
#include "cli/HistoryChoice.h"
#include "cli/Output.h"
#include "data/Text.h"
#include "history/HistoryPath.h"
#include "history/HistoryStore.h"
#include "history/IsoTime.h"
#include "history/TextOut.h"

namespace bms::cli {
namespace {

// The chemistry the pack's last diagnosis inferred from its relaxed rests (the one rule, in
// the diagnosis), from the JSON it stored; none when it found none or there is no diagnosis.
std::optional<std::string> InferredChemistry(history::HistoryStore& store,
                                             const std::string& serialNumber) {
    // The outer value tells whether the query worked, the inner one whether there is a diagnosis.
    // A failed query is treated like no diagnosis, so the table shows "unknown" instead of
    // stopping.
    const auto last = store.LastDiagnosis(serialNumber);
    if (!last || !*last) {
        return std::nullopt;
    }
    for (const char* name : {"nmc", "lfp"}) {
        // A plain text search, not a JSON parse: it finds "chemistry":"lfp" only when the report
        // is written without blanks around the colon. If both names occur, nmc wins because it is
        // tried first.
        if ((*last)->report.find(std::string("\"chemistry\":\"") + name + "\"") !=
            std::string::npos) {
            return std::string(name);
        }
    }
    return std::nullopt;
}

// The offset is looked up for the moment itself, so a summer reading listed in winter keeps its
// summer offset.
std::string Time(const std::optional<std::int64_t>& time) {
    return time ? history::FormatIsoTime(*time, history::LocalUtcOffset(*time)) : "-";
}

struct Column {
    const char* heading;
    std::size_t width;
};

// The order must match the cells List passes to Row, which pairs them by index. The last width is
// 0 because nothing follows that column.
constexpr Column kColumns[] = {
    {"serial number", 16}, {"chemistry", 9},     {"rated mAh", 9},    {"readings", 8},
    {"first reading", 25}, {"last reading", 25}, {"last verdict", 0},
};

std::string Row(const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) {
            line += "  ";
        }
        line += cells[i];
        // Counted in code points, as a letter such as é takes two bytes in UTF-8 but one place on
        // screen. "lfp" in the 9 wide column gets 6 blanks, then the two that separate columns. A
        // cell that is too wide is not cut and pushes the rest of its row to the right.
        const std::size_t width = history::CodePointCount(cells[i]);
        if (i + 1 < cells.size() && width < kColumns[i].width) {
            line += std::string(kColumns[i].width - width, ' ');
        }
    }
    return line + "\n";
}

int List(const std::string& path, const history::OpenOptions& open) {
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be looked up returns
    // false and gets this message too.
    if (!std::filesystem::exists(path, error)) {
        Say("The history file cannot be read: " + path + ": there is no such file.");
        return kExitFailure;
    }
    auto store = history::HistoryStore::OpenReadOnly(path, open);
    if (!store) {
        Say("The history file cannot be read: " + store.error());
        return kExitFailure;
    }
    auto packs = store->ListPacks();
    if (!packs) {
        Say("The history file cannot be read: " + packs.error());
        return kExitFailure;
    }
    std::vector<std::string> heading;
    for (const Column& column : kColumns) {
        heading.push_back(column.heading);
    }
    std::string out = Row(heading);
    bool derived = false;
    for (const history::PackSummary& pack : *packs) {
        // A chemistry set by the user comes before an inferred one, and the diagnosis is not read
        // when one is set.
        std::string chemistry = "unknown";
        if (pack.chemistry) {
            chemistry = history::ChemistryName(*pack.chemistry);
        } else if (const auto inferred = InferredChemistry(*store, pack.serialNumber)) {
            chemistry = *inferred + "*";
            derived = true;
        }
        std::string rated = "-";
        if (pack.ratedCapacity) {
            // A set capacity is shown bare. With none set and a highest full charge of 2950 the
            // cell reads "2950*", and with neither it stays "-" without a star.
            rated = std::to_string(*pack.ratedCapacity);
        } else if (pack.highestFullChargeCapacity) {
            rated = std::to_string(*pack.highestFullChargeCapacity) + "*";
            derived = true;
        }
        std::string verdict = "-";
        if (pack.lastVerdict) {
            verdict = pack.lastVerdict->verdict + " (" + Time(pack.lastVerdict->time) + ")";
        }
        // The serial number is stored as Latin-1 and the output is UTF-8, so it is converted
        // first. PrintResult lets line ends and tabs through, so control characters are replaced
        // here, or one in a stored text could break the row.
        out += Row({history::ReplaceControls(Latin1ToUtf8(pack.serialNumber)), chemistry, rated,
                    std::to_string(pack.readings), Time(pack.firstTime), Time(pack.lastTime),
                    history::ReplaceControls(verdict)});
    }
    if (derived) {
        out +=
            "* not set (bms-cli pack set): the chemistry as the last diagnosis read it from "
            "the relaxed rests; the rated capacity is the highest full-charge capacity the "
            "board reported.\n";
    }
    if (!PrintResult(out)) {
        return kExitFailure;
    }
    return kExitComplete;
}

int Set(const CliOptions& options) {
    // Stored serial numbers are the board's Latin-1 bytes.
    const auto serial = Utf8ToLatin1(*options.serialNumber);
    // Text with a character outside Latin-1, such as the euro sign, has no stored form and is
    // refused, as is an empty one.
    if (!serial || serial->empty()) {
        Say("The serial number cannot be one a board reports: " + *options.serialNumber);
        return kExitUsage;
    }
    const auto settings = RecordingSettings(options.historyFile, options.allowNetworkHistory);
    if (!settings) {
        Say("The history file cannot be written: " + settings.error());
        return kExitFailure;
    }
    if (settings->createFolders) {
        if (const history::Status made = history::CreateParentFolders(settings->path); !made) {
            Say("The history file cannot be written: " + made.error());
            return kExitFailure;
        }
    }
    auto store = history::HistoryStore::Open(settings->path, settings->open);
    if (!store) {
        Say("The history file cannot be written: " + store.error());
        return kExitFailure;
    }
    // What the user left out goes in empty, so the options alone do not tell what the store holds
    // afterwards.
    history::PackDescription description;
    description.serialNumber = *serial;
    if (options.chemistry) {
        description.chemistry = history::ParseChemistry(*options.chemistry);
    }
    description.ratedCapacity = options.ratedMah;
    if (const history::Status set = store->SetPackDescription(description); !set) {
        Say("The history file cannot be written: " + set.error());
        return kExitFailure;
    }
    const auto now = store->FindPackDescription(*serial);
    // Covers a failed query and a missing description; now.error() may be read only in the first
    // case.
    if (!now || !*now) {
        Say("The history file cannot be read: " +
            (now ? std::string("no description") : now.error()));
        return kExitFailure;
    }
    const history::PackDescription& d = **now;
    // Prints the serial number as typed, since the converted one holds Latin-1 bytes and
    // PrintResult expects UTF-8.
    return PrintResult(*options.serialNumber + ": chemistry " +
                       (d.chemistry ? history::ChemistryName(*d.chemistry) : "not set") +
                       ", rated capacity " +
                       (d.ratedCapacity ? std::to_string(*d.ratedCapacity) + " mAh"
                                        : std::string("not set")) +
                       "\n")
               ? kExitComplete
               : kExitFailure;
}

}  // namespace

int RunPack(const CliOptions& options) {
    if (options.packAction == "set") {
        return Set(options);
    }
    const auto path = HistoryPathToRead(options.historyFile);
    if (!path) {
        Say("The history file cannot be read: " + path.error());
        return kExitFailure;
    }
    history::OpenOptions open;
    open.allowNetworkFileSystem = options.allowNetworkHistory;
    return List(*path, open);
}

}  // namespace bms::cli
