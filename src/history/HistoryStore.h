#pragma once

// The history file: every reading kept in SQLite, one transaction each. A file that cannot
// be used (read-only, not a database, not a history, of a newer schema) is refused at Open
// and left byte for byte as it was; a write that fails (a full disk) comes back as an error
// and leaves the file as it was before that reading. One thread at a time per store.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/ChartThinning.h"
#include "history/Reading.h"
#include "history/Result.h"

namespace bms::history {

struct ReadingFilter {
    std::optional<std::string> serialNumber;  // Latin-1, as the reading holds it
    std::optional<std::int64_t> since;        // seconds since 1970 UTC, included
    std::optional<std::int64_t> until;        // included
};

class HistoryStore {
public:
    static constexpr int kSchemaVersion = 2;

    // Opens or creates the file at path (its folder must exist: see CreateParentFolders).
    // The reason of a failure names the path.
    static Result<HistoryStore> Open(const std::string& path);

    HistoryStore(HistoryStore&&) noexcept;
    HistoryStore& operator=(HistoryStore&&) noexcept;
    ~HistoryStore();

    const std::string& path() const;

    // Whether a reading also enters the outbox of readings to publish.
    enum class Publish { No, Yes };

    // Records the reading; returns its id once the transaction has committed. reading.id is
    // not looked at. With Publish::Yes the same transaction puts it in the outbox.
    Result<std::int64_t> Append(const Reading& reading, Publish publish = Publish::No);

    // The outbox: up to limit readings waiting to be published whose id is above afterId,
    // in the order recorded.
    Result<std::vector<Reading>> Unpublished(std::int64_t afterId, std::size_t limit);
    // The reading leaves the outbox; an id not in it is no error.
    Status MarkPublished(std::int64_t id);
    Result<std::int64_t> UnpublishedCount();

    // The readings the filter lets through, oldest first (ties in the order recorded), handed
    // one at a time; each returns false to stop early.
    Status Query(const ReadingFilter& filter, const std::function<bool(const Reading&)>& each);
    Result<std::vector<Reading>> Query(const ReadingFilter& filter);
    // Readings recorded after the one with id afterId, in the order recorded; of one pack
    // when serialNumber is given.
    Result<std::vector<Reading>> ReadingsAfter(std::int64_t afterId,
                                               const std::optional<std::string>& serialNumber);
    // The serial number of the newest reading that has one.
    Result<std::optional<std::string>> LastSerialNumber();
    // Deletes the readings before time; returns how many.
    Result<std::int64_t> PruneBefore(std::int64_t time);

    // One pack's readings in [since, until] thinned for a chart columns pixels wide. A range
    // end left out is the pack's first or last reading. Where a pixel column spans five
    // minutes or more, the pack's five-minute summaries are drawn in place of its readings,
    // each at the middle of its five minutes (one at either end of the range may hold
    // readings up to five minutes outside it).
    Result<ChartData> Chart(const std::string& serialNumber, std::optional<std::int64_t> since,
                            std::optional<std::int64_t> until, int columns);

    // SQLite's integrity check: ok, or what it found.
    Status CheckIntegrity();

private:
    struct Impl;
    explicit HistoryStore(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> impl_;
};

}  // namespace bms::history
