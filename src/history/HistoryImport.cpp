/*
 * Takes readings from memory or from another history into this one, passing over those whose
 * serial number and time already have a row. AppendNew hands over its whole vector, ImportFrom one
 * page at a time, and ImportHistoryFile opens a path as the source for ImportFrom. All of them end
 * in AddNew inside a single transaction, so a failure on a late page also undoes the pages before
 * it.
 */
#include <optional>
#include <vector>

#include "history/HistoryStore.h"
#include "history/ImportSource.h"
#include "history/StoreImpl.h"
#include "history/Transaction.h"

// Readings from elsewhere: those not yet present recorded, those present skipped.

namespace bms::history {

// Must run inside the caller's transaction, since it stops at the first failure with earlier rows
// already written. Three readings of one pack at times 100, 100 and 160 give 2 imported and 1
// skipped. ids, if given, must have a place for every reading.
Status HistoryStore::Impl::AddNew(std::vector<Reading>& readings, ImportCounts& counts,
                                  std::vector<std::optional<std::int64_t>>* ids) {
    for (std::size_t i = 0; i < readings.size(); ++i) {
        // Checked inside the transaction: a reading earlier in the same group counts.
        auto found = Present(readings[i]);
        if (!found) {
            return found.status();
        }
        if (*found) {
            ++counts.skipped;
            continue;
        }
        // Publish::No leaves the reading out of the outbox; its summary is still updated by
        // Insert.
        auto inserted = Insert(readings[i], Publish::No);
        if (!inserted) {
            return inserted.status();
        }
        if (ids != nullptr) {
            (*ids)[i] = *inserted;
        }
        ++counts.imported;
    }
    return Status::Ok();
}

Result<HistoryStore::ImportCounts> HistoryStore::AppendNew(std::vector<Reading>& readings) {
    Impl& s = *impl_;
    if (!s.Writable()) {
        return s.RefuseWrite();
    }
    ImportCounts counts;
    // Collected aside so that the caller's readings change only once the transaction has
    // succeeded; a skipped reading keeps the id it came with.
    std::vector<std::optional<std::int64_t>> ids(readings.size());
    const Status status = InTransaction(
        s.db, "BEGIN IMMEDIATE", [&]() -> Status { return s.AddNew(readings, counts, &ids); });
    if (!status) {
        return Result<ImportCounts>::Fail("the readings were not recorded: " + status.error());
    }
    for (std::size_t i = 0; i < readings.size(); ++i) {
        if (ids[i]) {
            readings[i].id = *ids[i];
        }
    }
    return counts;
}

Result<HistoryStore::ImportCounts> HistoryStore::ImportFrom(ImportSource& source,
                                                            std::int64_t pageRows) {
    Impl& s = *impl_;
    if (!s.Writable()) {
        return s.RefuseWrite();
    }
    ImportCounts counts;
    // One transaction spans all pages, so a reading on page 3 that repeats one of page 1 is found
    // as well.
    const Status status = InTransaction(s.db, "BEGIN IMMEDIATE", [&]() -> Status {
        return source.ForEachPage(pageRows, [&](std::vector<Reading>& readings) {
            return s.AddNew(readings, counts, nullptr);
        });
    });
    if (!status) {
        // When the source failed, its own message stands alone, as recording was not what went
        // wrong.
        if (source.readFailed()) {
            return Result<ImportCounts>::Fail(status.error() + " (nothing was imported)");
        }
        return Result<ImportCounts>::Fail("the readings were not recorded: " + status.error() +
                                          " (nothing was imported)");
    }
    return counts;
}

Result<HistoryStore::ImportCounts> HistoryStore::ImportHistoryFile(
    const std::string& path, std::int64_t pageRows, const OpenOptions& sourceOptions) {
    // Asked before the source is opened, so a store that cannot be written to never touches path.
    if (!impl_->Writable()) {
        return impl_->RefuseWrite();
    }
    auto source = ImportSource::Open(path, sourceOptions);
    if (!source) {
        return source.status();
    }
    return ImportFrom(*source, pageRows);
}

}  // namespace bms::history
