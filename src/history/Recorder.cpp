/*
 * Moves readings from the callers' threads through an inbox to one worker thread, which stamps,
 * queues, commits and hands them on. A reading goes from inbox_ straight to waiting_, or through
 * held_ while the clock is not trusted, and leaves waiting_ when Commit is done with it or the
 * bound pushes it out. Acknowledged ids travel alike, from acksInbox_ to acks_, and go out with
 * the next transaction. The worker alone touches the store and the queues behind the inboxes, so
 * mutex_ guards only what is exchanged with callers. Sinks are called without that lock.
 */
#include "history/Recorder.h"

#include <utility>

#include "history/DiskSpace.h"
#include "history/HistoryPath.h"
#include "history/IsoTime.h"

namespace bms::history {

namespace {

using std::chrono::steady_clock;

constexpr auto kHour = std::chrono::hours(1);
constexpr std::int64_t kDaySeconds = 24 * 3600;

std::string Readings(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " reading" : " readings");
}

}  // namespace

Recorder::Recorder(RecorderSettings settings, const Clock& clock, HandOn handOn, MessageSink say)
    : settings_(std::move(settings)),
      clock_(clock),
      handOn_(std::move(handOn)),
      say_(std::move(say)),
      trust_(settings_.buildTime) {}

// Ends the thread with Stop's default wait if nobody has stopped it yet; otherwise Stop only reads
// the totals.
Recorder::~Recorder() {
    Stop();
}

std::string Recorder::CannotWrite(const std::string& reason) {
    return "The history file cannot be written: " + reason;
}

void Recorder::Start() {
    std::lock_guard lock(mutex_);
    // Stop swaps the thread out, which makes thread_ look as if it had never been started, so
    // stopped_ has to be tested as well to keep a stopped recorder from starting again.
    if (!thread_.joinable() && !stopped_) {
        thread_ = std::thread([this] { Run(); });
    }
}

Status Recorder::WaitOpened() {
    std::unique_lock lock(mutex_);
    // Before Start there is no thread that could set opened_, so the wait returns at once with the
    // initial Ok.
    openedCv_.wait(lock, [this] { return opened_ || !thread_.joinable(); });
    return openStatus_;
}

void Recorder::Submit(Reading reading) {
    {
        std::lock_guard lock(mutex_);
        // The monotonic arrival time is kept beside the reading so that StampHeld can work out its
        // age once the wall clock is trusted.
        inbox_.push_back({std::move(reading), steady_clock::now()});
    }
    wake_.notify_one();
}

Recorder::Totals Recorder::Stop(std::chrono::milliseconds wait) {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            return totals_;
        }
        stopped_ = true;
        stop_ = true;
        stopWait_ = wait;
        // The thread is taken out under the lock but joined outside it, because the worker needs
        // mutex_ to finish.
        thread.swap(thread_);
    }
    wake_.notify_one();
    if (thread.joinable()) {
        thread.join();
    }
    std::lock_guard lock(mutex_);
    return totals_;
}

// Each turn takes what arrived, stamps held readings if the clock has come right, commits when the
// interval is over, then does housekeeping and reports. On stop the last inbox is still taken
// before the loop ends, and Final writes it.
void Recorder::Run() {
    OpenStore();
    const SteadyTime start = steady_clock::now();
    // The first prune and the first commit are due at once, the first checkpoint only after an
    // hour.
    nextPrune_ = start;
    nextCheckpoint_ = start + kHour;
    nextCommit_ = start;
    std::chrono::milliseconds stopWait{0};
    for (;;) {
        std::vector<Arrived> arrived;
        bool stopping = false;
        {
            std::unique_lock lock(mutex_);
            // Awake at least once a second: held readings wait for the clock, failed ones
            // for the file.
            const auto idleUntil =
                steady_clock::now() +
                (pruning_ ? std::chrono::milliseconds(0) : std::chrono::milliseconds(1000));
            // While a prune runs this deadline has already passed, so the loop goes straight on to
            // the next batch.
            wake_.wait_until(lock, idleUntil, [this] { return stop_ || !inbox_.empty(); });
            // New readings wait for the next commit's turn; a prune in progress does not.
            if (!pruning_ && !inbox_.empty()) {
                // Only stop_ ends this wait early, so more readings gather meanwhile. With an
                // interval of 1000 ms, readings that arrive 200 ms and 700 ms after a commit share
                // the next transaction.
                wake_.wait_until(lock, nextCommit_, [this] { return stop_; });
            }
            arrived.swap(inbox_);
            acks_.insert(acks_.end(), acksInbox_.begin(), acksInbox_.end());
            acksInbox_.clear();
            // Read under the same lock as the swap, so a reading submitted before Stop is in this
            // batch or an earlier one.
            stopping = stop_;
            stopWait = stopWait_;
        }
        Take(arrived);
        if (stopping) {
            break;
        }
        // The clock may come right while no reading arrives, so it is asked here as well as in
        // Take.
        if (!held_.empty()) {
            const std::int64_t now = clock_.Now();
            if (trust_.Trusts(now)) {
                StampHeld(now, steady_clock::now());
            }
        }
        if ((!waiting_.empty() || !acks_.empty()) && steady_clock::now() >= nextCommit_) {
            Commit();
            // Counted from the end of the commit, so a slow write is not followed by another one
            // right away.
            nextCommit_ = steady_clock::now() + settings_.commitInterval;
        }
        Housekeeping();
        TellHealth();
    }
    Final(stopWait);
}

bool Recorder::Acknowledge(const std::vector<std::int64_t>& ids) {
    const std::lock_guard lock(mutex_);
    // Final collects acksInbox_ for the last time after stop_ is set, so an id accepted here is
    // still picked up.
    if (!takesAcks_ || stop_) {
        return false;
    }
    acksInbox_.insert(acksInbox_.end(), ids.begin(), ids.end());
    return true;
}

void Recorder::SetAcknowledgedSink(AcknowledgedSink sink) {
    const std::lock_guard lock(mutex_);
    acknowledgedSink_ = std::move(sink);
}

// Runs only after AppendAll has succeeded with acks_. The sink is copied and called without the
// lock, so it may call Acknowledge itself; such ids land in acksInbox_ and survive the clear
// below.
void Recorder::AcksWritten() {
    if (acks_.empty()) {
        return;
    }
    AcknowledgedSink sink;
    {
        const std::lock_guard lock(mutex_);
        sink = acknowledgedSink_;
    }
    if (sink) {
        sink(acks_);
    }
    acks_.clear();
}

void Recorder::SetHealthSink(HealthSink sink) {
    const std::lock_guard lock(mutex_);
    healthSink_ = std::move(sink);
    healthUntold_ = true;
}

// Compares the state at the end of a turn with the last one told, so a change that comes and goes
// within one turn is not reported. A different number of waiting readings is enough for a call.
void Recorder::TellHealth() {
    Health now;
    now.recordingFailing = failing_;
    now.diskLow = paused_;
    now.clockUntrusted = !held_.empty();
    now.readingsWaiting = held_.size() + waiting_.size();
    HealthSink sink;
    {
        const std::lock_guard lock(mutex_);
        if (!healthSink_ || (!healthUntold_ && now == health_)) {
            return;
        }
        healthUntold_ = false;
        sink = healthSink_;
    }
    health_ = now;
    sink(now);
}

// A failure leaves store_ empty, and Commit then only hands readings on; opening is not tried
// again. An empty path ends the same way, but with an Ok status and no message.
void Recorder::OpenStore() {
    Status status = Status::Ok();
    if (!settings_.path.empty()) {
        if (settings_.createFolders) {
            status = CreateParentFolders(settings_.path);
        }
        if (status) {
            Result<HistoryStore> opened = HistoryStore::Open(settings_.path, settings_.open);
            if (opened) {
                store_.emplace(std::move(*opened));
                {
                    const std::lock_guard lock(mutex_);
                    takesAcks_ = true;
                }
                // The query may fail, or succeed without a time; either way trust_ keeps just the
                // build time it was made with.
                if (const auto newest = store_->NewestTime(); newest && *newest) {
                    trust_.Recorded(**newest);
                }
            } else {
                status = opened.status();
            }
        }
        if (!status) {
            say_(CannotWrite(status.error()));
        }
    }
    {
        std::lock_guard lock(mutex_);
        // Set after a failure too, since WaitOpened sleeps until opened_ is true.
        opened_ = true;
        openStatus_ = status;
    }
    openedCv_.notify_all();
}

void Recorder::Take(std::vector<Arrived>& arrived) {
    for (Arrived& item : arrived) {
        if (trust_.Trusts(item.reading.time)) {
            if (!held_.empty()) {
                // The held readings arrived earlier, so they are queued first to keep the order.
                // This reading's wall time and monotonic time are the pair their ages are counted
                // back from.
                StampHeld(item.reading.time, item.taken);
            }
            Queue(std::move(item.reading), true);
            continue;
        }
        if (!toldClock_) {
            say_("The system clock is not set; readings are kept and stamped when it is.");
            toldClock_ = true;
        }
        held_.push_back(std::move(item));
        // Past the bound the oldest held goes on with the time it was taken.
        if (held_.size() > settings_.memoryCapacity) {
            Reading oldest = std::move(held_.front().reading);
            held_.pop_front();
            // Queued as untrusted, so that CommitRun does not pass its time to trust_.
            Queue(std::move(oldest), false);
        }
    }
}

// Counts each reading's age back from now: one taken 90 seconds before nowSteady, with now at
// 1000000, gets 999910. An arrival later than nowSteady counts as age 0. The UTC offset is worked
// out anew, because it belongs to the corrected time.
void Recorder::StampHeld(std::int64_t now, SteadyTime nowSteady) {
    while (!held_.empty()) {
        Arrived item = std::move(held_.front());
        held_.pop_front();
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(nowSteady - item.taken);
        item.reading.time = now - std::max<std::int64_t>(0, age.count());
        item.reading.utcOffset = LocalUtcOffset(item.reading.time);
        Queue(std::move(item.reading), true);
    }
    // Lets the message about the clock be said again if trust is lost later.
    toldClock_ = false;
}

void Recorder::Queue(Reading reading, bool trusted) {
    waiting_.push_back({std::move(reading), false, trusted});
    Bound();
}

void Recorder::Bound() {
    std::uint64_t dropped = 0;
    std::vector<Reading> neverHanded;
    while (waiting_.size() > settings_.memoryCapacity) {
        // Lost to the file, but still printed and published, before the newer ones.
        if (!waiting_.front().handed) {
            neverHanded.push_back(std::move(waiting_.front().reading));
            neverHanded.back().id = 0;
        }
        waiting_.pop_front();
        ++dropped;
    }
    if (dropped == 0) {
        return;
    }
    if (!neverHanded.empty()) {
        handOn_(std::move(neverHanded));
    }
    {
        std::lock_guard lock(mutex_);
        totals_.dropped += dropped;
    }
    droppedUntold_ += dropped;
    // Said at the first drop and then at most once a minute, as the MQTT outbox does.
    const SteadyTime now = steady_clock::now();
    // toldDrop_ is needed beside the time because a default time point is the steady clock's
    // epoch, which can lie less than a minute back. Drops between two messages add up in
    // droppedUntold_.
    if (!toldDrop_ || now - lastDropTold_ >= std::chrono::minutes(1)) {
        say_("Too many readings wait for the history file: the oldest " +
             std::to_string(droppedUntold_) + (droppedUntold_ == 1 ? " was" : " were") +
             " dropped (at most " + std::to_string(settings_.memoryCapacity) + " are held).");
        droppedUntold_ = 0;
        toldDrop_ = true;
        lastDropTold_ = now;
    }
}

// When the free space is unknown it counts as room, and the write itself decides. Messages come
// only when paused_ changes, not on each commit. The default floor of 100 * 1024 * 1024 bytes is
// shown as 100 MB.
bool Recorder::RoomOnDisk() {
    const auto free = FreeBytes(settings_.path);
    const bool room = !free || *free >= settings_.freeSpaceFloor;
    if (!room && !paused_) {
        say_("Recording pauses: less than " +
             std::to_string(settings_.freeSpaceFloor / (1024 * 1024)) +
             " MB is free on the history file's disk; readings wait in memory.");
        paused_ = true;
    } else if (room && paused_) {
        say_("Recording resumes: the history file's disk has room again.");
        paused_ = false;
    }
    return room;
}

void Recorder::Commit() {
    if (waiting_.empty() && acks_.empty()) {
        return;
    }
    // Without a store the queue is emptied into the hand-on, so nothing is left for Final to count
    // as unrecorded.
    if (!store_) {
        std::vector<Reading> readings;
        for (Waiting& item : waiting_) {
            readings.push_back(std::move(item.reading));
        }
        waiting_.clear();
        handOn_(std::move(readings));
        return;
    }
    if (!RoomOnDisk()) {
        HandOnUnrecorded();
        return;
    }
    if (waiting_.empty()) {
        // Only acknowledgements: a failure keeps them for the next turn, said once.
        std::vector<Reading> none;
        if (const Status status = store_->AppendAll(none, HistoryStore::Publish::No, acks_);
            !status) {
            Failed(status.error());
            return;
        }
        AcksWritten();
    }
    std::uint64_t recoveredCount = 0;
    while (!waiting_.empty()) {
        // One transaction per run of readings alike: those handed on already are recorded
        // without entering the outbox.
        const bool handed = waiting_.front().handed;
        // With handed flags yes, yes, no, no, no this makes two transactions, of 2 and of 3
        // readings.
        std::size_t count = 0;
        while (count < waiting_.size() && waiting_[count].handed == handed) {
            ++count;
        }
        // A run that fails stays at the front and the later runs are not tried, so readings enter
        // the file in order.
        if (!CommitRun(count, handed)) {
            HandOnUnrecorded();
            return;
        }
        if (handed) {
            recoveredCount += count;
        }
    }
    if (failing_) {
        failing_ = false;
        say_("The history file is written again" +
             (recoveredCount > 0 ? ": " + Readings(recoveredCount) + " that waited " +
                                       (recoveredCount == 1 ? "was" : "were") + " recorded."
                                 : std::string(".")));
    }
}

bool Recorder::CommitRun(std::size_t count, bool handed) {
    std::vector<Reading> readings;
    readings.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Copied, not moved, so that a failed write leaves the queue as it was.
        readings.push_back(waiting_[i].reading);
    }
    const auto publish =
        !handed && publish_ ? HistoryStore::Publish::Yes : HistoryStore::Publish::No;
    const Status status = store_->AppendAll(readings, publish, acks_);
    if (!status) {
        Failed(status.error());
        return false;
    }
    // The first run that succeeds carries all pending acknowledgements; they are cleared here, so
    // later runs of the same commit carry none.
    AcksWritten();
    for (std::size_t i = 0; i < count; ++i) {
        if (waiting_[i].trusted) {
            trust_.Recorded(readings[i].time);
        }
    }
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(count));
    if (!handed) {
        handOn_(std::move(readings));
    }
    return true;
}

// Tells the first failure at once and later ones at most hourly. With failures at 10:00, 10:30 and
// 11:05, the first and the third are told.
void Recorder::Failed(const std::string& reason) {
    const SteadyTime now = steady_clock::now();
    if (!failing_) {
        say_(CannotWrite(reason));
        failing_ = true;
        lastFailureTold_ = now;
    } else if (now - lastFailureTold_ >= kHour) {
        say_("The history file still cannot be written: " + reason + " (" +
             Readings(waiting_.size()) + " wait in memory).");
        lastFailureTold_ = now;
    }
    lastFailure_ = reason;
}

// Passes on copies with id 0 while the originals stay queued for a later commit. The handed flag
// keeps a second call from passing them on again.
void Recorder::HandOnUnrecorded() {
    std::vector<Reading> readings;
    for (Waiting& item : waiting_) {
        if (!item.handed) {
            item.handed = true;
            readings.push_back(item.reading);
            readings.back().id = 0;
        }
    }
    if (!readings.empty()) {
        handOn_(std::move(readings));
    }
}

void Recorder::Housekeeping() {
    if (!store_ || failing_ || paused_) {
        return;
    }
    const SteadyTime now = steady_clock::now();
    if (settings_.keepDays > 0 && !pruning_ && now >= nextPrune_) {
        // A clock not to be trusted could delete the readings of today.
        const std::int64_t wall = clock_.Now();
        // Moved on before the clock is judged, so an untrusted clock puts the next try an hour
        // off, not on the next turn.
        nextPrune_ = now + kHour;
        if (trust_.Trusts(wall)) {
            pruning_ = true;
            // With keepDays at 30 the limit is 2592000 seconds before now. It stays fixed for all
            // batches of this prune.
            pruneBefore_ = wall - std::int64_t{settings_.keepDays} * kDaySeconds;
            pruned_ = 0;
        }
    }
    if (pruning_) {
        // One batch per turn, so that new readings' commits go between batches.
        const Result<std::int64_t> deleted =
            store_->PruneBatch(pruneBefore_, HistoryStore::kPruneBatchRows);
        if (!deleted) {
            say_("Old readings cannot be deleted from the history file: " + deleted.error());
            pruning_ = false;
        } else {
            pruned_ += *deleted;
            // A batch that is not full means no older rows are left. A full one leaves pruning_
            // set, and the next turn goes on.
            if (*deleted < HistoryStore::kPruneBatchRows) {
                pruning_ = false;
                if (pruned_ > 0) {
                    (void)store_->ReclaimSpace();
                }
            }
        }
    }
    if (now >= nextCheckpoint_) {
        nextCheckpoint_ = now + kHour;
        // A reader that keeps the log from being emptied only delays this to the next hour.
        (void)store_->RunCheckpoint(HistoryStore::Checkpoint::Truncate);
    }
}

// Commits every quarter of a second until nothing waits or the time is over. The deadline is
// tested after the commit, so even a wait of 0 gets one try.
void Recorder::Final(std::chrono::milliseconds wait) {
    {
        // Acknowledgements from here on are the publisher's to write.
        const std::lock_guard lock(mutex_);
        takesAcks_ = false;
        acks_.insert(acks_.end(), acksInbox_.begin(), acksInbox_.end());
        acksInbox_.clear();
    }
    // What is still held goes in with the clock as it is, trusted or not.
    if (!held_.empty()) {
        StampHeld(clock_.Now(), steady_clock::now());
    }
    const SteadyTime deadline = steady_clock::now() + wait;
    for (;;) {
        Commit();
        if ((waiting_.empty() && acks_.empty()) || steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    HandOnUnrecorded();
    const std::uint64_t unrecorded = waiting_.size();
    if (unrecorded > 0) {
        say_(Readings(unrecorded) + (unrecorded == 1 ? " was" : " were") +
             " not recorded in the history file.");
    }
    // Closed on the worker thread, so the store is gone by the time Stop has joined it.
    store_.reset();
    std::lock_guard lock(mutex_);
    totals_.unrecorded = unrecorded;
}

}  // namespace bms::history
