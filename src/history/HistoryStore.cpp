/*
 * Carries out the calls on an open history over its one connection. Open prepares four statements
 * that Impl keeps, and Append and AppendAll run them again for each reading, in a transaction that
 * joins the row, its outbox entry and its summary. OpenReadOnly prepares none of them, so code
 * that runs them must ask Writable first. Most other calls pass the connection on to the functions
 * of the matching part. Ids are put into the caller's records only after the write has succeeded.
 */
#include "history/HistoryStore.h"

#include <algorithm>
#include <utility>

#include "history/BenchTestStore.h"
#include "history/Outbox.h"
#include "history/PackStore.h"
#include "history/ReadingQueries.h"
#include "history/ReadingRows.h"
#include "history/Sqlite.h"
#include "history/StoreFile.h"
#include "history/StoreImpl.h"
#include "history/StoreMaintenance.h"
#include "history/Transaction.h"
#include "history/TrendSummary.h"

// The store's parts each keep one job: the file's opening and schema (StoreFile,
// SchemaMigration), a reading as a row (ReadingRows), the readings read back
// (ReadingQueries), the five-minute summaries (TrendSummary), the outbox (Outbox) and the
// file's upkeep (StoreMaintenance). Here they are put together, and writes are refused to a
// store opened to be read.

namespace bms::history {

// Looks only at serial number and time: a reading that has the same two but other values counts as
// present. AddNew calls this before each Insert, in the same transaction.
Result<bool> HistoryStore::Impl::Present(const Reading& reading) {
    sql::Statement& s = *present;
    // The statement compares with IS, so a NULL bound here can still find a row; with = it never
    // would.
    s.BindText(1, rows::StoredText(reading.serialNumber));
    s.BindInteger(2, reading.time);
    const sql::Statement::Step step = s.Next();
    // Reset before the result is judged, so that on every way out the statement is ready for the
    // next reading and holds no read open.
    s.Reset();
    if (step == sql::Statement::Step::Error) {
        return Result<bool>::Fail(s.ErrorMessage());
    }
    return step == sql::Statement::Step::Row;
}

// Writes the row, its outbox entry if asked, and its share of the summary. Needs a transaction
// around it: if the summary fails, the row is already written and only a rollback takes it out
// again.
Result<std::int64_t> HistoryStore::Impl::Insert(const Reading& reading, Publish publish) {
    rows::BindReading(*insert, reading);
    Status written = insert->Run();
    // Done before the outcome is looked at, so a failed insert leaves no values bound either.
    insert->ClearBindings();
    if (!written) {
        return written;
    }
    // Read at once, because the outbox and summary statements below may insert rows of their own
    // and change the connection's last id.
    const std::int64_t id = db.LastInsertId();
    if (publish == Publish::Yes) {
        written = outbox::Add(*queue, id);
        if (!written) {
            return written;
        }
    }
    // Does not depend on publish, so imported readings count in the summaries too.
    written = trend::Add(*trend, reading);
    if (!written) {
        return written;
    }
    return id;
}

// These members are defined here, where StoreImpl.h makes Impl a complete type, as unique_ptr
// needs to destroy it. A store that was moved from has no Impl, and its other methods must not be
// called.
HistoryStore::HistoryStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HistoryStore::HistoryStore(HistoryStore&&) noexcept = default;
HistoryStore& HistoryStore::operator=(HistoryStore&&) noexcept = default;
HistoryStore::~HistoryStore() = default;

const std::string& HistoryStore::path() const {
    return impl_->path;
}

Result<HistoryStore> HistoryStore::Open(const std::string& path, const OpenOptions& options) {
    auto connection = OpenFileToWrite(path, options);
    if (!connection) {
        return connection.status();
    }
    // Refers into connection, which is moved into Impl below; db must not be used after that.
    sql::Connection& db = *connection;
    auto insert = db.Prepare(rows::InsertReading());
    auto summary = db.Prepare(trend::UpsertSql());
    auto queue = db.Prepare(outbox::kAddSql);
    // IS: readings without a serial number are told apart by their time alone.
    auto present =
        db.Prepare("SELECT 1 FROM reading WHERE serial_number IS ?1 AND time = ?2 LIMIT 1");
    // Preparing everything now makes a table or column that does not fit show up on opening rather
    // than at the first reading. The first statement that failed gives the message.
    for (const auto* statement : {&insert, &summary, &queue, &present}) {
        if (!*statement) {
            return Result<HistoryStore>::Fail(path + ": " + statement->error());
        }
    }
    auto impl = std::make_unique<Impl>(path, std::move(db), options.busyTimeoutMs);
    impl->insert = std::move(*insert);
    impl->trend = std::move(*summary);
    impl->queue = std::move(*queue);
    impl->present = std::move(*present);
    return HistoryStore(std::move(impl));
}

// The four statements of Impl stay unset here, unlike in Open.
Result<HistoryStore> HistoryStore::OpenReadOnly(const std::string& path,
                                                const OpenOptions& options) {
    auto connection = OpenFileToRead(path, options);
    if (!connection) {
        return connection.status();
    }
    return HistoryStore(
        std::make_unique<Impl>(path, std::move(*connection), options.busyTimeoutMs));
}

Result<std::int64_t> HistoryStore::Append(const Reading& reading, Publish publish) {
    Impl& s = *impl_;
    if (!s.Writable()) {
        return s.RefuseWrite();
    }
    std::int64_t id = 0;
    // IMMEDIATE takes the write lock at the start, so waiting for another writer happens before
    // any work is done, and the transaction never has to turn from reading to writing halfway.
    const Status status = InTransaction(s.db, "BEGIN IMMEDIATE", [&]() -> Status {
        auto inserted = s.Insert(reading, publish);
        if (inserted) {
            // Handed out through id, since the transaction itself only returns a Status; a failed
            // one returns before id is used.
            id = *inserted;
        }
        return inserted.status();
    });
    if (!status) {
        return Result<std::int64_t>::Fail("the reading was not recorded: " + status.error());
    }
    return id;
}

// Records the readings and takes the published ids out of the outbox in one transaction, so that
// both happen or neither. The order of readings is the order of their ids vector, and publish
// holds for all of them.
Status HistoryStore::AppendAll(std::vector<Reading>& readings, Publish publish,
                               const std::vector<std::int64_t>& published) {
    Impl& s = *impl_;
    if (!s.Writable()) {
        return s.RefuseWrite();
    }
    // With both lists empty no write lock is taken. With only published filled, the transaction
    // still runs to clear those entries.
    if (readings.empty() && published.empty()) {
        return Status::Ok();
    }
    std::vector<std::int64_t> ids;
    ids.reserve(readings.size());
    const Status status = InTransaction(s.db, "BEGIN IMMEDIATE", [&]() -> Status {
        for (const Reading& reading : readings) {
            auto inserted = s.Insert(reading, publish);
            if (!inserted) {
                return inserted.status();
            }
            ids.push_back(*inserted);
        }
        return published.empty() ? Status::Ok() : outbox::Remove(s.db, published);
    });
    if (!status) {
        return Status::Fail("the readings were not recorded: " + status.error());
    }
    // Each pass above added exactly one id, so index i is the same reading in both. After a
    // failure this is not reached and the readings keep their old ids.
    for (std::size_t i = 0; i < readings.size(); ++i) {
        readings[i].id = ids[i];
    }
    return Status::Ok();
}

Result<std::vector<Reading>> HistoryStore::Unpublished(std::int64_t afterId, std::size_t limit) {
    return outbox::Unpublished(impl_->db, afterId, limit);
}

// Refused here when the store is not writable, so the caller gets that reason rather than an error
// from a statement.
Status HistoryStore::MarkPublished(std::int64_t id) {
    if (!impl_->Writable()) {
        return impl_->RefuseWrite();
    }
    return outbox::MarkPublished(impl_->db, id);
}

Status HistoryStore::MarkPublished(const std::vector<std::int64_t>& ids) {
    if (!impl_->Writable()) {
        return impl_->RefuseWrite();
    }
    return outbox::MarkPublished(impl_->db, ids);
}

Status HistoryStore::MarkRefused(std::int64_t id, const std::string& reason) {
    if (!impl_->Writable()) {
        return impl_->RefuseWrite();
    }
    return outbox::MarkRefused(impl_->db, id, reason);
}

Result<std::int64_t> HistoryStore::RetryRefused() {
    if (!impl_->Writable()) {
        return impl_->RefuseWrite();
    }
    return outbox::RetryRefused(impl_->db);
}

// Asks no Writable, as do the other counting calls, so a store opened to be read can answer it.
Result<std::int64_t> HistoryStore::RefusedCount() {
    return outbox::RefusedCount(impl_->db);
}

Result<std::int64_t> HistoryStore::UnpublishedCount() {
    return outbox::UnpublishedCount(impl_->db);
}

Status HistoryStore::Query(const ReadingFilter& filter,
                           const std::function<bool(const Reading&)>& each) {
    return queries::Query(impl_->db, filter, each);
}

Status HistoryStore::QueryFigures(const ReadingFilter& filter,
                                  const std::function<bool(const ReadingFigures&)>& each) {
    return queries::QueryFigures(impl_->db, filter, each);
}

Result<std::vector<PackCount>> HistoryStore::CountReadingsByPack(const ReadingFilter& filter) {
    return queries::CountReadingsByPack(impl_->db, filter);
}

// Gathers the rows of the callback form. The callback always returns true, so the filter alone
// bounds how much is held in memory; for long ranges the callback form avoids that.
Result<std::vector<Reading>> HistoryStore::Query(const ReadingFilter& filter) {
    std::vector<Reading> readings;
    const Status status = Query(filter, [&readings](const Reading& reading) {
        readings.push_back(reading);
        return true;
    });
    if (!status) {
        return status;
    }
    return readings;
}

Result<std::vector<Reading>> HistoryStore::ReadingsAfter(
    std::int64_t afterId, const std::optional<std::string>& serialNumber) {
    return queries::ReadingsAfter(impl_->db, afterId, serialNumber);
}

Result<std::optional<std::string>> HistoryStore::LastSerialNumber() {
    return queries::LastSerialNumber(impl_->db);
}

Result<std::optional<Reading>> HistoryStore::LatestReading(const std::string& serialNumber) {
    return queries::LatestReading(impl_->db, serialNumber);
}

Result<std::int64_t> HistoryStore::PruneBatch(std::int64_t time, std::int64_t maxRows) {
    if (!impl_->Writable()) {
        return impl_->RefuseWrite();
    }
    return maintenance::PruneBatch(impl_->db, time, maxRows);
}

// Deletes batch by batch until one comes back short. Two and a half batches' worth of rows takes
// three rounds; exactly two batches' worth also takes three, the last deleting 0.
Result<std::int64_t> HistoryStore::PruneBefore(std::int64_t time) {
    std::int64_t total = 0;
    for (;;) {
        auto deleted = PruneBatch(time, kPruneBatchRows);
        if (!deleted) {
            // Batches already done are not undone, so the message says how many readings are gone.
            if (total > 0) {
                return Result<std::int64_t>::Fail(deleted.error() + " (" + std::to_string(total) +
                                                  " readings were deleted before)");
            }
            // Nothing was deleted yet, so the error passes unchanged, including the refusal
            // PruneBatch gives for a store that is not writable.
            return deleted;
        }
        total += *deleted;
        if (*deleted < kPruneBatchRows) {
            return total;
        }
    }
}

Status HistoryStore::ReclaimSpace() {
    if (!impl_->Writable()) {
        return impl_->RefuseWrite();
    }
    return maintenance::ReclaimSpace(impl_->db);
}

Status HistoryStore::RunCheckpoint(Checkpoint mode) {
    Impl& s = *impl_;
    if (!s.Writable()) {
        return s.RefuseWrite();
    }
    // The mode becomes a yes or no: only Checkpoint::Truncate passes true.
    return maintenance::RunCheckpoint(s.db, s.path, s.busyTimeoutMs, mode == Checkpoint::Truncate);
}

Result<std::optional<std::int64_t>> HistoryStore::NewestTime() {
    return maintenance::NewestTime(impl_->db);
}

Result<ChartData> HistoryStore::Chart(const std::string& serialNumber,
                                      std::optional<std::int64_t> since,
                                      std::optional<std::int64_t> until, int columns) {
    return trend::Chart(impl_->db, serialNumber, since, until, columns);
}

Status HistoryStore::SetPackDescription(const PackDescription& description) {
    if (!impl_->Writable()) {
        return impl_->RefuseWrite();
    }
    return packs::SetDescription(impl_->db, description);
}

Result<std::optional<PackDescription>> HistoryStore::FindPackDescription(
    const std::string& serialNumber) {
    return packs::Description(impl_->db, serialNumber);
}

Result<std::vector<PackSummary>> HistoryStore::ListPacks() {
    return packs::List(impl_->db);
}

Result<std::optional<PackSummary>> HistoryStore::FindPackSummary(const std::string& serialNumber) {
    return packs::Summary(impl_->db, serialNumber);
}

// The record's id is filled in only on success, so after a failure the caller's record is as it
// was.
Result<std::int64_t> HistoryStore::StoreDiagnosis(DiagnosisRecord& record) {
    if (!impl_->Writable()) {
        return impl_->RefuseWrite();
    }
    auto id = packs::StoreDiagnosis(impl_->db, record);
    if (id) {
        record.id = *id;
    }
    return id;
}

Result<std::optional<StoredVerdict>> HistoryStore::LastVerdict(const std::string& serialNumber) {
    return packs::LastVerdict(impl_->db, serialNumber);
}

Status HistoryStore::SaveAlertStates(const std::vector<AlertStateRecord>& records) {
    return alertstates::Save(impl_->db, records);
}

Result<std::vector<AlertStateRecord>> HistoryStore::AlertStates() {
    return alertstates::Load(impl_->db);
}

Result<std::optional<DiagnosisRecord>> HistoryStore::LastDiagnosis(
    const std::string& serialNumber) {
    return packs::LastDiagnosis(impl_->db, serialNumber);
}

Result<std::vector<CapacityTestRecord>> HistoryStore::CapacityTests(
    const std::string& serialNumber) {
    return packs::CapacityTests(impl_->db, serialNumber);
}

Result<CellResistances> HistoryStore::FirstResistances(const std::string& serialNumber) {
    return packs::FirstResistances(impl_->db, serialNumber);
}

Result<std::vector<std::int64_t>> HistoryStore::ReadingTimes(const std::string& serialNumber,
                                                             std::optional<std::int64_t> since,
                                                             std::optional<std::int64_t> until) {
    return packs::ReadingTimes(impl_->db, serialNumber, since, until);
}

Status HistoryStore::AddVisitEdit(const std::string& serialNumber, const VisitEdit& edit) {
    if (!impl_->Writable()) {
        return impl_->RefuseWrite();
    }
    return packs::AddVisitEdit(impl_->db, serialNumber, edit);
}

Result<std::vector<VisitEdit>> HistoryStore::VisitEdits(const std::string& serialNumber) {
    return packs::VisitEdits(impl_->db, serialNumber);
}

Status HistoryStore::SetVisitChoice(const std::string& serialNumber,
                                    const std::optional<VisitChoice>& choice) {
    if (!impl_->Writable()) {
        return impl_->RefuseWrite();
    }
    return packs::SetVisitChoice(impl_->db, serialNumber, choice);
}

Result<std::optional<VisitChoice>> HistoryStore::FindVisitChoice(const std::string& serialNumber) {
    return packs::FindVisitChoice(impl_->db, serialNumber);
}

Result<std::int64_t> HistoryStore::StoreIssuedReport(IssuedReport& report) {
    if (!impl_->Writable()) {
        return impl_->RefuseWrite();
    }
    // The id goes both into report and into the result, as with StoreDiagnosis.
    auto id = packs::StoreIssuedReport(impl_->db, report);
    if (id) {
        report.id = *id;
    }
    return id;
}

Result<std::int64_t> HistoryStore::StoreBenchTest(BenchTestRecord& test) {
    if (!impl_->Writable()) {
        return impl_->RefuseWrite();
    }
    // Store takes the test as const, so its new id is put in here.
    auto id = benchtests::Store(impl_->db, test);
    if (id) {
        test.id = *id;
    }
    return id;
}

Result<std::vector<BenchTestRecord>> HistoryStore::BenchTests(const std::string& serialNumber) {
    // For a file older than bench tests this is an empty list, not an error, so a caller cannot
    // tell the two cases apart.
    return benchtests::List(impl_->db, serialNumber);
}

Result<std::vector<IssuedReport>> HistoryStore::IssuedReports(const std::string& serialNumber) {
    return packs::IssuedReports(impl_->db, serialNumber);
}

// Open to a store opened to be read as well, as Writable is not asked.
Status HistoryStore::CheckIntegrity() {
    return maintenance::CheckIntegrity(impl_->db);
}

}  // namespace bms::history
