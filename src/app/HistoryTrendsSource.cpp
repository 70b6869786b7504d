/*
 * Serves chart, list, review and report requests from the history file and writes back what the
 * user adds. Each request first asks Store or Writer for a connection, returns that step's failure
 * unchanged, and otherwise passes its arguments on. The two connections are opened lazily and then
 * kept, but the first successful Writer call closes the reader, which the next Store call opens
 * again. A pointer from Store must therefore not be used after a call to Writer.
 */
#include "app/HistoryTrendsSource.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "diagnosis/StoredDiagnosis.h"
#include "history/ReadingCsv.h"
#include "service/PackReview.h"
#include "service/ReportContent.h"
#include "userfile/UserFileWrite.h"

namespace bms::app {

namespace {

const char* const kNoHistory = "no history file is being recorded";

}  // namespace

// The pointer refers to the store held in store_, so this object keeps ownership. A failed opening
// leaves store_ empty, and nothing about the failure is remembered.
history::Result<history::HistoryStore*> HistoryTrendsSource::Store() {
    if (path_.empty()) {
        return history::Status::Fail(kNoHistory);
    }
    if (!store_) {
        history::Result<history::HistoryStore> opened = history::HistoryStore::OpenReadOnly(path_);
        if (!opened) {
            return opened.status();
        }
        store_.emplace(std::move(*opened));
    }
    return &*store_;
}

// The writing counterpart of Store. Once open, the writer stays for the life of this object, so
// the existence check and the closing of the reader happen only on the way to the first successful
// opening.
history::Result<history::HistoryStore*> HistoryTrendsSource::Writer() {
    if (path_.empty()) {
        return history::Status::Fail(kNoHistory);
    }
    if (!writer_) {
        // The window only writes about packs the file holds: it never makes a history.
        std::error_code error;
        // The overload with an error code does not throw. A lookup that fails for another reason,
        // such as a folder that cannot be entered, also gives false and ends in the same message.
        if (!std::filesystem::exists(path_, error)) {
            return history::Status::Fail(path_ + ": there is no such file");
        }
        history::Result<history::HistoryStore> opened = history::HistoryStore::Open(path_);
        if (!opened) {
            return opened.status();
        }
        // From here the writer is open, and only then is the reader given up: a failed opening
        // above leaves the reading connection usable.
        writer_.emplace(std::move(*opened));
        // Opening to write may have upgraded an older file: the reader opens it afresh.
        store_.reset();
    }
    return &*writer_;
}

// The store is asked for anew on every call rather than kept by the caller, because a write in
// between may have closed the reader.
history::Result<history::ChartData> HistoryTrendsSource::Chart(const std::string& serialNumber,
                                                               std::optional<std::int64_t> since,
                                                               std::optional<std::int64_t> until,
                                                               int columns) {
    const history::Result<history::HistoryStore*> opened = Store();
    if (!opened) {
        return opened.status();
    }
    history::HistoryStore* store = *opened;
    return store->Chart(serialNumber, since, until, columns);
}

history::Result<std::vector<history::Reading>> HistoryTrendsSource::Readings(
    const history::ReadingFilter& filter) {
    const history::Result<history::HistoryStore*> opened = Store();
    if (!opened) {
        return opened.status();
    }
    history::HistoryStore* store = *opened;
    return store->Query(filter);
}

history::Result<std::vector<history::Reading>> HistoryTrendsSource::ReadingsAfter(
    std::int64_t afterId, const std::string& serialNumber) {
    const history::Result<history::HistoryStore*> opened = Store();
    if (!opened) {
        return opened.status();
    }
    history::HistoryStore* store = *opened;
    return store->ReadingsAfter(afterId, serialNumber);
}

// There are two levels to check: a failed result means the file could not be opened or read, while
// a successful one may still hold no serial number.
history::Result<std::optional<std::string>> HistoryTrendsSource::LastSerialNumber() {
    const history::Result<history::HistoryStore*> opened = Store();
    if (!opened) {
        return opened.status();
    }
    history::HistoryStore* store = *opened;
    return store->LastSerialNumber();
}

// As with LastSerialNumber, a pack without a reading is a successful but empty result, not a
// failure.
history::Result<std::optional<history::Reading>> HistoryTrendsSource::LatestReading(
    const std::string& serialNumber) {
    const history::Result<history::HistoryStore*> opened = Store();
    if (!opened) {
        return opened.status();
    }
    history::HistoryStore* store = *opened;
    return store->LatestReading(serialNumber);
}

// Writes the header and then one row for each reading the query hands over. The connection is
// obtained before the output file is begun, so a missing history fails without touching the target
// path.
history::Status HistoryTrendsSource::ExportCsv(const std::string& path,
                                               const history::ReadingFilter& filter,
                                               const std::function<bool()>& goOn) {
    const history::Result<history::HistoryStore*> opened = Store();
    if (!opened) {
        return opened.status();
    }
    history::HistoryStore* store = *opened;
    // Made beside the name and put in place when complete: never through a link, never a
    // device, and an abandoned or failed export leaves whatever was there.
    userfile::NewUserFile file;
    if (const userfile::WriteOutcome made = file.Open(path); !made.ok) {
        return history::Status::Fail(path + ": " + made.error);
    }
    bool abandoned = false;
    bool written = file.Append(history::CsvHeader());
    const history::Status queried =
        store->Query(filter, [&file, &written, &abandoned, &goOn](const history::Reading& reading) {
            // The caller is asked before each row, and the flag records that the stop was its
            // wish, which a false return alone would not tell from a failed write.
            if (!goOn()) {
                abandoned = true;
                return false;
            }
            written = file.Append(history::ReadingToCsv(reading));
            return written;
        });
    // Tested before the query's own status, so a stop by the caller is reported as such whatever
    // the query returns for being cut short.
    if (abandoned) {
        // Half a file would pass for the whole range.
        return history::Status::Fail(path + ": the export was abandoned");
    }
    if (!queried) {
        return queried;
    }
    // Each earlier return skips this step, and the file is then dropped without being put in
    // place.
    const userfile::WriteOutcome committed = file.Commit();
    if (!committed.ok) {
        return history::Status::Fail(path + ": " + committed.error);
    }
    return history::Status::Ok();
}

history::Result<std::vector<history::PackSummary>> HistoryTrendsSource::ListPacks() {
    const history::Result<history::HistoryStore*> opened = Store();
    if (!opened) {
        return opened.status();
    }
    history::HistoryStore* store = *opened;
    return store->ListPacks();
}

// Reads through one connection and, when the store flag is set, saves the verdict through the
// other. The flag only decides about saving; the review itself is the same either way.
history::Result<service::PackReview> HistoryTrendsSource::Review(
    const std::string& serialNumber, std::optional<std::int64_t> since,
    std::optional<std::int64_t> until, bool store, const std::function<bool()>& goOn) {
    const history::Result<history::HistoryStore*> opened = Store();
    if (!opened) {
        return opened.status();
    }
    history::HistoryStore* reader = *opened;
    history::Result<service::PackReview> review =
        service::ReviewPack(*reader, serialNumber, since, until, goOn);
    if (review && store) {
        // The review stands without it: the chooser just shows an older verdict.
        history::DiagnosisRecord record =
            diagnosis::RecordOf(review->diagnosis, std::time(nullptr));
        // This has to come after ReviewPack: the first Writer call closes the reading connection,
        // and reader would then point to a store that no longer exists.
        const history::Result<history::HistoryStore*> writer = Writer();
        // A writer that would not open and a diagnosis that could not be saved end in the same
        // status. Either is only printed to the error stream, and the caller still gets its
        // review.
        const history::Status stored =
            writer ? (*writer)->StoreDiagnosis(record).status() : writer.status();
        if (!stored) {
            std::fprintf(stderr, "The diagnosis was not stored: %s\n", stored.error().c_str());
        }
    }
    return review;
}

// Goes straight to the writer, as the other edits do. If this is the first write, the next read
// opens the file again.
history::Status HistoryTrendsSource::SetPackDescription(
    const history::PackDescription& description) {
    const history::Result<history::HistoryStore*> opened = Writer();
    if (!opened) {
        return opened.status();
    }
    return (*opened)->SetPackDescription(description);
}

history::Status HistoryTrendsSource::AddVisitEdit(const std::string& serialNumber,
                                                  const history::VisitEdit& edit) {
    const history::Result<history::HistoryStore*> opened = Writer();
    if (!opened) {
        return opened.status();
    }
    return (*opened)->AddVisitEdit(serialNumber, edit);
}

// An empty choice is not filtered out here; it reaches the store like any other.
history::Status HistoryTrendsSource::SetVisitChoice(
    const std::string& serialNumber, const std::optional<history::VisitChoice>& choice) {
    const history::Result<history::HistoryStore*> opened = Writer();
    if (!opened) {
        return opened.status();
    }
    return (*opened)->SetVisitChoice(serialNumber, choice);
}

// The time and the offset from UTC come from the caller and are passed through, so the clock is
// not read here. Building the content needs only the reading connection.
history::Result<service::ReportContent> HistoryTrendsSource::ReportContent(
    const std::string& serialNumber, std::optional<std::int64_t> since,
    std::optional<std::int64_t> until, const service::Workshop& workshop, const std::string& notes,
    std::int64_t now, std::int32_t utcOffset) {
    const history::Result<history::HistoryStore*> opened = Store();
    if (!opened) {
        return opened.status();
    }
    return service::BuildReportContent(**opened, serialNumber, since, until, workshop, notes, now,
                                       utcOffset);
}

// The report is passed on by modifiable reference, so whatever the store changes in it is visible
// to the caller along with the returned number.
history::Result<std::int64_t> HistoryTrendsSource::StoreIssuedReport(
    history::IssuedReport& report) {
    const history::Result<history::HistoryStore*> opened = Writer();
    if (!opened) {
        return opened.status();
    }
    return (*opened)->StoreIssuedReport(report);
}

}  // namespace bms::app
