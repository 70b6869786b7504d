#include "cli/ReportCommand.h"

#include <QByteArray>
#include <QStringDecoder>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "cli/ExitStatus.h"
#include "cli/HistoryChoice.h"
#include "cli/Output.h"
#include "cli/VisitRange.h"
#include "data/Text.h"
#include "history/HistoryStore.h"
#include "history/IsoTime.h"
#include "report/ReportModule.h"
#include "service/ReportContent.h"
#include "service/Workshop.h"
#include "userfile/UserFileRead.h"

namespace bms::cli {

namespace {

// A page or two of notes; a file far larger is not the technician's notes.
constexpr std::size_t kMaxNotesBytes = 64 * 1024;

// The notes as UTF-8 text; false with the reason, which starts with the path.
bool ReadNotes(const std::string& path, std::string& notes, std::string& error) {
    userfile::ReadOutcome read = userfile::ReadUserFile(path, {kMaxNotesBytes, 0});
    if (!read.ok) {
        error = path + ": " + read.error;
        return false;
    }
    notes = std::move(read.bytes);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded =
        decoder(QByteArray::fromRawData(notes.data(), static_cast<qsizetype>(notes.size())));
    if (decoder.hasError()) {
        error = path + ": the notes are not UTF-8 text";
        return false;
    }
    return true;
}

// The issued report is kept with the pack, so that it can be printed again. A file that
// cannot be written is said on standard error; the report stands and the status is not
// changed.
void StoreIssued(const std::string& path, const history::OpenOptions& openOptions,
                 history::IssuedReport record) {
    auto store = history::HistoryStore::Open(path, openOptions);
    if (!store) {
        Say("The issued report was not kept in the history file: " + store.error());
        return;
    }
    if (const auto stored = store->StoreIssuedReport(record); !stored) {
        Say("The issued report was not kept in the history file: " + stored.error());
    }
}

}  // namespace

int RunReport(const CliOptions& options) {
    // What the command was given is checked before the history is read.
    service::Workshop workshop;
    std::string error;
    if (!options.workshopFile.empty() &&
        !service::LoadWorkshop(options.workshopFile, workshop, error)) {
        Say("The workshop file cannot be read: " + error);
        return kExitFailure;
    }
    std::string notes;
    if (!options.notesFile.empty() && !ReadNotes(options.notesFile, notes, error)) {
        Say("The notes cannot be read: " + error);
        return kExitFailure;
    }
    const std::optional<std::string> serial = Utf8ToLatin1(*options.serialNumber);
    if (!serial) {
        Say("No pack has the serial number " + *options.serialNumber + ".");
        return kExitFailure;
    }
    const auto path = HistoryPathToRead(options.historyFile);
    if (!path) {
        Say("The history file cannot be read: " + path.error());
        return kExitFailure;
    }
    // A report never makes a history file.
    std::error_code code;
    if (!std::filesystem::exists(*path, code)) {
        Say("The history file cannot be read: " + *path + ": there is no such file.");
        return kExitFailure;
    }
    history::OpenOptions openOptions;
    openOptions.allowNetworkFileSystem = options.allowNetworkHistory;
    std::optional<std::int64_t> since = options.since;
    std::optional<std::int64_t> until = options.until;
    std::int64_t issuedAt = std::time(nullptr);

    // Read through a read-only open, closed before the issued report is stored (the writer's
    // open may upgrade an older file).
    const auto content = [&]() -> history::Result<service::ReportContent> {
        auto store = history::HistoryStore::OpenReadOnly(*path, openOptions);
        if (!store) {
            return history::Status::Fail("The history file cannot be read: " + store.error());
        }
        if (options.again) {
            const auto issued = store->IssuedReports(*serial);
            if (!issued) {
                return history::Status::Fail("The history file cannot be read: " + issued.error());
            }
            if (issued->empty()) {
                return history::Status::Fail("Pack " + *options.serialNumber +
                                             " has no issued report to print again.");
            }
            // Latest first; dated as it was issued.
            const history::IssuedReport& last = issued->front();
            since = last.from;
            until = last.to;
            notes = last.notes;
            issuedAt = last.time;
        } else {
            // The pack's last visit unless told otherwise, as the Diagnosis page shows it.
            auto range = ChooseRange(*store, *serial, options);
            if (!range) {
                return range.status();
            }
            since = range->since;
            until = range->until;
        }
        return service::BuildReportContent(*store, *serial, since, until, workshop, notes, issuedAt,
                                           history::LocalUtcOffset(issuedAt));
    }();
    if (!content) {
        Say(content.error());
        return kExitFailure;
    }

    // Only now, with something to draw, is Qt's painting loaded.
    const report::WriteReportFunction write = report::LoadReportModule(error);
    if (write == nullptr) {
        Say("The report cannot be written: " + error);
        return kExitFailure;
    }
    if (!write(&*content, options.pdfFile.c_str(), &error)) {
        Say(error);
        return kExitFailure;
    }
    if (!error.empty()) {
        Say(error);
    }
    const bool printed = PrintResult("The service report of pack " + *options.serialNumber +
                                     " is in " + options.pdfFile + ".\n");
    // A report printed again is the one issued before, not a new issue. It is kept also
    // when standard output failed: the file is written.
    if (!options.again) {
        StoreIssued(*path, openOptions, service::IssuedRecordOf(*content, since, until));
    }
    return printed ? kExitComplete : kExitFailure;
}

}  // namespace bms::cli
