#pragma once

// The history file: every reading kept in SQLite, one transaction per append (of one reading
// or of a group). A file that cannot be used (read-only, not a database, not a history, of a
// newer schema, on a network file system) is refused at Open and left byte for byte as it
// was; a write that fails (a full disk) comes back as an error and leaves the file as it was
// before that append. One thread at a time per store.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/ChartThinning.h"
#include "history/PackRecords.h"
#include "history/Reading.h"
#include "history/ReadingFigures.h"
#include "history/Result.h"

namespace bms::history {

struct ReadingFilter {
    std::optional<std::string> serialNumber;  // Latin-1, as the reading holds it
    std::optional<std::int64_t> since;        // seconds since 1970 UTC, included
    std::optional<std::int64_t> until;        // included
};

struct OpenOptions {
    // How long a write waits for another process's write lock before it fails.
    int busyTimeoutMs = 60000;
    // WAL needs every process that opens the file on one host: a file on a network file
    // system (NFS, SMB/CIFS) is refused unless the user asked for it by name.
    bool allowNetworkFileSystem = false;
};

class HistoryStore {
public:
    static constexpr int kSchemaVersion = 6;
    // Rows deleted per transaction when pruning: a few thousand keep the write-ahead log small.
    static constexpr std::int64_t kPruneBatchRows = 2000;
    // Readings Query reads per read transaction.
    static constexpr std::int64_t kQueryPageRows = 2000;
    // Readings an import writes per transaction.
    static constexpr std::int64_t kImportBatchRows = 1000;

    // Opens or creates the file at path (its folder must exist: see CreateParentFolders).
    // The reason of a failure names the path.
    static Result<HistoryStore> Open(const std::string& path, const OpenOptions& options = {});
    // Opens an existing history to read: never creates, upgrades or writes the file, and
    // needs no write access to it. Files of every schema up to ours are read. A file in
    // write-ahead mode needs its -shm file beside it, which SQLite makes only where the
    // folder can be written: in a read-only folder it is read while a program that records
    // into it has it open, and otherwise refused with that reason.
    static Result<HistoryStore> OpenReadOnly(const std::string& path,
                                             const OpenOptions& options = {});

    HistoryStore(HistoryStore&&) noexcept;
    HistoryStore& operator=(HistoryStore&&) noexcept;
    ~HistoryStore();

    const std::string& path() const;

    // Whether a reading also enters the outbox of readings to publish.
    enum class Publish { No, Yes };

    // Records the reading; returns its id once the transaction has committed. reading.id is
    // not looked at. With Publish::Yes the same transaction puts it in the outbox.
    Result<std::int64_t> Append(const Reading& reading, Publish publish = Publish::No);
    // Records the readings in order in one transaction; sets each one's id once it has
    // committed. On failure none of them is recorded and the ids are left as they were.
    // The published readings leave the outbox in the same transaction (one sync for both).
    Status AppendAll(std::vector<Reading>& readings, Publish publish = Publish::No,
                     const std::vector<std::int64_t>& published = {});

    // The outbox: up to limit readings waiting to be published whose id is above afterId,
    // in the order recorded.
    Result<std::vector<Reading>> Unpublished(std::int64_t afterId, std::size_t limit);
    // The reading leaves the outbox; an id not in it is no error.
    Status MarkPublished(std::int64_t id);
    // Each of the readings leaves the outbox, in one transaction.
    Status MarkPublished(const std::vector<std::int64_t>& ids);
    // The broker refused the reading for good: it leaves the outbox for the refused
    // readings, with the reason.
    Status MarkRefused(std::int64_t id, const std::string& reason);
    // Every refused reading goes back into the outbox; returns how many.
    Result<std::int64_t> RetryRefused();
    Result<std::int64_t> RefusedCount();
    Result<std::int64_t> UnpublishedCount();

    // The readings the filter lets through, oldest first (ties in the order recorded), handed
    // one at a time; each returns false to stop early. Read kQueryPageRows at a time, each
    // page in a short read transaction of its own: each may take its time. Readings recorded
    // meanwhile are handed too when they come later in that order.
    Status Query(const ReadingFilter& filter, const std::function<bool(const Reading&)>& each);
    Result<std::vector<Reading>> Query(const ReadingFilter& filter);
    // The same readings in the same order as Query, only their figures (ReadingFigures.h),
    // without building whole readings. Each is handed while its page is read: each should
    // return at once.
    Status QueryFigures(const ReadingFilter& filter,
                        const std::function<bool(const ReadingFigures&)>& each);
    // Readings recorded after the one with id afterId, in the order recorded; of one pack
    // when serialNumber is given.
    Result<std::vector<Reading>> ReadingsAfter(std::int64_t afterId,
                                               const std::optional<std::string>& serialNumber);
    // The serial number of the reading recorded last that has one.
    Result<std::optional<std::string>> LastSerialNumber();
    // The pack's reading recorded last: the highest id, whatever its time (a clock set back
    // stamps a later reading with an earlier time).
    Result<std::optional<Reading>> LatestReading(const std::string& serialNumber);
    // Deletes the readings before time, kPruneBatchRows per transaction; the five-minute
    // summaries stay. Returns how many.
    Result<std::int64_t> PruneBefore(std::int64_t time);
    // One transaction of that: deletes up to maxRows of the oldest readings before time and
    // returns how many; fewer than maxRows means none older is left.
    Result<std::int64_t> PruneBatch(std::int64_t time, std::int64_t maxRows = kPruneBatchRows);
    // Gives the pages that pruning freed back to the file system (incremental vacuum).
    Status ReclaimSpace();
    // Copies the write-ahead log into the file; Truncate also empties the log, and gives
    // up when a reader keeps it from doing so within a couple of seconds.
    enum class Checkpoint { Passive, Truncate };
    Status RunCheckpoint(Checkpoint mode);
    // The latest time of any recorded reading (of its five-minute summaries once every
    // reading is pruned); none in an empty file.
    Result<std::optional<std::int64_t>> NewestTime();

    // One pack's readings in [since, until] thinned for a chart columns pixels wide. A range
    // end left out is the pack's first or last reading. Where a pixel column spans five
    // minutes or more, the pack's five-minute summaries are drawn in place of its readings,
    // each at the middle of its five minutes (one at either end of the range may hold
    // readings up to five minutes outside it).
    Result<ChartData> Chart(const std::string& serialNumber, std::optional<std::int64_t> since,
                            std::optional<std::int64_t> until, int columns);

    // Readings from elsewhere (another history, a CSV): a reading whose pack already has one
    // at the same time (the same serial number, or none, and the same second) is skipped.
    struct ImportCounts {
        std::int64_t imported = 0;
        std::int64_t skipped = 0;
    };
    // The readings not yet present, in order, in one transaction (the five-minute summaries
    // with them); sets the ids of those recorded. On failure none is recorded.
    Result<ImportCounts> AppendNew(std::vector<Reading>& readings);
    // Every reading of another history file (any schema up to ours, opened as OpenReadOnly
    // opens it, never written), in the order recorded, copied column for column, batchRows
    // per transaction. A file that is no history is refused before anything is written; a
    // failure halfway keeps the batches committed before it and says how many.
    Result<ImportCounts> ImportHistoryFile(const std::string& path,
                                           std::int64_t batchRows = kImportBatchRows,
                                           const OpenOptions& sourceOptions = {});

    // Packs and what their diagnoses found (never pruned). A file older than schema 4 opened
    // to be read has none of it: no description, no stored diagnosis.
    //
    // Sets the fields the description holds; a field left empty keeps what was set before.
    Status SetPackDescription(const PackDescription& description);
    Result<std::optional<PackDescription>> FindPackDescription(const std::string& serialNumber);
    // Every pack with readings, a description or a stored diagnosis, by serial number.
    Result<std::vector<PackSummary>> ListPacks();
    // One pack's entry of that list, read through the pack's own rows only (a history of
    // many packs is not read whole); none for a pack the list would not hold.
    Result<std::optional<PackSummary>> FindPackSummary(const std::string& serialNumber);
    // Stores one visit in one transaction: the record, its capacity tests (a test with the
    // start of one already stored replaces it) and the resistances of cells that have none
    // stored yet. Sets record.id and returns it.
    Result<std::int64_t> StoreDiagnosis(DiagnosisRecord& record);
    // The verdict stored last (the latest diagnosis time; the later stored on a tie).
    Result<std::optional<StoredVerdict>> LastVerdict(const std::string& serialNumber);
    // The latest diagnosis with its report; capacityTests and resistances left empty (see
    // CapacityTests and FirstResistances).
    Result<std::optional<DiagnosisRecord>> LastDiagnosis(const std::string& serialNumber);
    // The pack's capacity tests, oldest start first.
    Result<std::vector<CapacityTestRecord>> CapacityTests(const std::string& serialNumber);
    // Each cell's first stored resistance; empty where none was stored.
    Result<CellResistances> FirstResistances(const std::string& serialNumber);

    // Visits and service reports (schema 5; an older file opened to be read has none).
    //
    // The times of the pack's readings kept in [since, until], oldest first.
    Result<std::vector<std::int64_t>> ReadingTimes(const std::string& serialNumber,
                                                   std::optional<std::int64_t> since = {},
                                                   std::optional<std::int64_t> until = {});
    // Adds an edit; an edit of the other kind at the same time is taken back instead (a
    // Join of a visit a Split made undoes the Split). An edit at a time between readings is
    // kept at the time of the pack's first reading after it (where it applies), so that the
    // Join, named by the visit's first reading, finds the Split; past the last reading, at
    // the time given. The same edit twice is kept once.
    Status AddVisitEdit(const std::string& serialNumber, const VisitEdit& edit);
    // The pack's edits, oldest time first.
    Result<std::vector<VisitEdit>> VisitEdits(const std::string& serialNumber);
    // Stores the two visits to compare; none forgets the choice.
    Status SetVisitChoice(const std::string& serialNumber,
                          const std::optional<VisitChoice>& choice);
    Result<std::optional<VisitChoice>> FindVisitChoice(const std::string& serialNumber);
    // Sets report.id and returns it.
    Result<std::int64_t> StoreIssuedReport(IssuedReport& report);
    // The pack's issued reports, latest first.
    Result<std::vector<IssuedReport>> IssuedReports(const std::string& serialNumber);

    // SQLite's integrity check: ok, or what it found.
    Status CheckIntegrity();

private:
    struct Impl;
    explicit HistoryStore(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> impl_;
};

}  // namespace bms::history
