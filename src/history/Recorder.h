#pragma once

// The one recorder of readings into the history file, for the window, `read` and `watch`.
// The store lives on a thread of its own, so that opening the file, waiting out another
// process's write lock and syncing to disk never hold up the caller. Readings are committed
// in groups, at most about once a second, and handed back in the order they arrived once
// committed, with their ids.
//
// A write that fails never ends recording: what the file did not take waits in memory, in
// order, up to memoryCapacity (the oldest dropped first), and is written as soon as the file
// takes it again. From the first failed commit on, readings are handed on unrecorded (id 0),
// so that printing and publishing go on from memory; they stay queued and are recorded later
// without entering the outbox (they were published from memory already). A file system with
// less than freeSpaceFloor free is treated alike: recording pauses and resumes by itself.
//
// While the wall clock cannot be trusted (ClockTrust), readings are held, in order, with
// their monotonic time, and are handed on only once stamped: now minus their monotonic age,
// when the clock is trusted again. Readings held past memoryCapacity (a bound of its own,
// beside that of the readings waiting for the file) are recorded with the time they were
// taken.
//
// Retention (keepDays): at start and about hourly the raw readings older than keepDays are
// deleted in batches of a few thousand rows, new readings' commits going between batches; the
// five-minute summaries stay. A truncating checkpoint runs hourly.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "data/Clock.h"
#include "history/ClockTrust.h"
#include "history/HistoryStore.h"
#include "history/Reading.h"
#include "history/Result.h"

namespace bms::history {

struct RecorderSettings {
    std::string path;  // the history file; empty: nothing is recorded, readings are only handed on
    bool createFolders = false;  // the file's folders are made when missing (the default file)
    OpenOptions open;
    int keepDays = 0;  // 0: keep every raw reading
    std::size_t memoryCapacity = 10000;
    std::chrono::milliseconds commitInterval{1000};
    std::uint64_t freeSpaceFloor = std::uint64_t{100} * 1024 * 1024;
    std::int64_t buildTime = ClockTrust::BuildTime();
};

class Recorder {
public:
    // Committed readings in the order they arrived (id 0: not recorded), on the recorder's
    // thread.
    using HandOn = std::function<void(std::vector<Reading>&& readings)>;
    // A line for the user, on the recorder's thread.
    using MessageSink = std::function<void(const std::string& text)>;

    // clock: the wall clock the readings were stamped with; it must outlive the recorder.
    Recorder(RecorderSettings settings, const Clock& clock, HandOn handOn, MessageSink say);
    ~Recorder();

    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Starts the thread, which opens the file.
    void Start();
    // Waits until the thread has tried to open the file: why it could not, else ok (also when
    // nothing is recorded).
    Status WaitOpened();
    // From here on, readings recorded for the first time also enter the file's outbox.
    void PublishFromStore() { publish_ = true; }

    // Never blocks (beyond a short lock).
    void Submit(Reading reading);

    struct Totals {
        std::uint64_t dropped = 0;     // pushed out of memory by the bound, never recorded
        std::uint64_t unrecorded = 0;  // still waiting at Stop, not recorded
    };
    // Stamps what is held with the clock as it is, commits what waits (trying for up to
    // wait, plus at most one busy time-out), hands it on, says how many could not be recorded
    // and ends the thread. Later calls return the same.
    Totals Stop(std::chrono::milliseconds wait = std::chrono::seconds(5));

    const std::string& path() const { return settings_.path; }

    // What a watch publishes of the recorder's state, so that trouble shows where nobody
    // reads the journal.
    struct Health {
        bool recordingFailing = false;      // the file refuses readings
        bool diskLow = false;               // recording pauses for want of free space
        bool clockUntrusted = false;        // readings are held until the clock is set
        std::uint64_t readingsWaiting = 0;  // readings in memory, not yet recorded
        bool operator==(const Health&) const = default;
    };
    using HealthSink = std::function<void(const Health& health)>;

    // Acknowledged readings of the outbox leave it in the next grouped commit, so that a
    // publishing watch pays no sync of its own for them. False when the recorder takes no
    // more (it has no file or has stopped): the caller writes them itself.
    bool Acknowledge(const std::vector<std::int64_t>& ids);
    // Told on the recorder's thread which acknowledgements are written.
    using AcknowledgedSink = std::function<void(const std::vector<std::int64_t>& ids)>;
    void SetAcknowledgedSink(AcknowledgedSink sink);
    // Told on the recorder's thread once soon after it is set, then at each change.
    void SetHealthSink(HealthSink sink);

    // "The history file cannot be written: <reason>"
    static std::string CannotWrite(const std::string& reason);

private:
    using SteadyTime = std::chrono::steady_clock::time_point;
    struct Arrived {
        Reading reading;
        SteadyTime taken;
    };
    struct Waiting {
        Reading reading;
        bool handed = false;   // already handed on unrecorded
        bool trusted = false;  // stamped by a clock that was trusted
    };

    void Run();
    void OpenStore();
    void Take(std::vector<Arrived>& arrived);
    void StampHeld(std::int64_t now, SteadyTime nowSteady);
    void Queue(Reading reading, bool trusted);
    void Bound();
    void Commit();
    bool CommitRun(std::size_t count, bool handed);
    void AcksWritten();
    void HandOnUnrecorded();
    void Failed(const std::string& reason);
    bool RoomOnDisk();
    void Housekeeping();
    void TellHealth();
    void Final(std::chrono::milliseconds wait);

    const RecorderSettings settings_;
    const Clock& clock_;
    HandOn handOn_;
    MessageSink say_;
    std::atomic<bool> publish_{false};

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Arrived> inbox_;
    bool stop_ = false;
    bool opened_ = false;
    Status openStatus_ = Status::Ok();
    std::chrono::milliseconds stopWait_{0};
    std::condition_variable openedCv_;
    std::thread thread_;
    bool stopped_ = false;
    Totals totals_;
    HealthSink healthSink_;
    AcknowledgedSink acknowledgedSink_;
    std::vector<std::int64_t> acksInbox_;
    bool takesAcks_ = false;
    bool healthUntold_ = false;

    // The recorder's thread only, below.
    std::optional<HistoryStore> store_;
    ClockTrust trust_;
    std::deque<Arrived> held_;
    std::deque<Waiting> waiting_;
    bool toldClock_ = false;
    bool failing_ = false;
    bool paused_ = false;
    std::string lastFailure_;
    SteadyTime lastFailureTold_{};
    SteadyTime nextCommit_{};
    std::uint64_t droppedUntold_ = 0;
    bool toldDrop_ = false;
    SteadyTime lastDropTold_{};
    bool pruning_ = false;
    std::int64_t pruneBefore_ = 0;
    std::int64_t pruned_ = 0;
    SteadyTime nextPrune_{};
    SteadyTime nextCheckpoint_{};
    Health health_;
    std::vector<std::int64_t> acks_;  // acknowledged, to be written with the next commit
};

}  // namespace bms::history
