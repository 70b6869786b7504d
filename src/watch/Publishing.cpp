/*
 * Passes readings to an MQTT publisher through an outbox: one in memory alone, or, with a history
 * file, one that joins the file's outbox to the memory one. Create builds the whole chain, and
 * Start then sets the publisher going. Handed reports a recorded reading straight to the publisher
 * and first puts any other into memory. StopAndTell ends the publisher and says what still waits.
 */
#include "watch/Publishing.h"

#include <utility>

namespace bms::watch {

namespace {

// Above every row id a history file gives, so that what waits in memory sorts after it.
constexpr std::int64_t kFirstMemoryId = std::int64_t{1} << 62;

}  // namespace

// Leaves publisher_ empty; Create fills it before giving the object out, and the other methods use
// it unchecked.
Publishing::Publishing(MessageSink say, std::size_t memoryCapacity)
    : say_(std::move(say)), memoryOutbox_(memoryCapacity, kFirstMemoryId) {}

Publishing::~Publishing() {
    // The publisher goes first: it calls the outbox from its thread.
    publisher_.reset();
}

// On failure returns null with the reason in error. The lock is taken before the file is opened
// and then kept in the object, so it is held as long as the object lives.
std::unique_ptr<Publishing> Publishing::Create(const mqtt::MqttOptions& options,
                                               const std::string& historyPath, MessageSink say,
                                               std::string& error, std::size_t memoryCapacity,
                                               const history::OpenOptions& openOptions) {
    std::unique_ptr<Publishing> publishing(new Publishing(std::move(say), memoryCapacity));
    // The publisher is tied to outboxes inside this object, so the object must stay where it was
    // allocated.
    mqtt::Outbox* outbox = &publishing->memoryOutbox_;
    if (!historyPath.empty()) {
        auto lock = history::PublishLock::Take(historyPath);
        if (!lock) {
            error = lock.error();
            return nullptr;
        }
        publishing->lock_.emplace(std::move(*lock));
        auto store = history::HistoryStore::Open(historyPath, openOptions);
        if (!store) {
            error = "The history file cannot be read: " + store.error();
            return nullptr;
        }
        publishing->storeOutbox_.emplace(std::move(*store));
        publishing->storeThenMemory_.emplace(*publishing->storeOutbox_, publishing->memoryOutbox_,
                                             kFirstMemoryId);
        outbox = &*publishing->storeThenMemory_;
    }
    publishing->publisher_ = std::make_unique<mqtt::Publisher>(options, *outbox, publishing->say_);
    return publishing;
}

void Publishing::Start() {
    publisher_->Start();
}

void Publishing::SetHealth(const mqtt::WatchHealth& health) {
    {
        const std::lock_guard lock(healthMutex_);
        // From here on Handed no longer infers the recording's health from row ids.
        health_ = health;
        healthFromRecorder_ = true;
    }
    publisher_->SetHealth(health);
}

void Publishing::Handed(const history::Reading& reading) {
    if (storeOutbox_) {
        const std::lock_guard lock(healthMutex_);
        // An id of 0 marks a reading that is not in the file. Only a change is passed on: starting
        // from not failing, ids 7, 0, 0, 8 report failing at the first 0 and recovery at 8.
        if (!healthFromRecorder_ && health_.recordingFailing != (reading.id == 0)) {
            health_.recordingFailing = reading.id == 0;
            publisher_->SetHealth(health_);
        }
    }
    // This reading already waits in the file; adding it to memory too would queue it twice.
    if (storeOutbox_ && reading.id != 0) {
        publisher_->ReadingRecorded(PackOf(reading));
        return;
    }
    mqtt::OutboxItem item = OutboxItemOf(reading);
    // Copied before the item is moved away, as it is needed at the end.
    const mqtt::PackInfo pack = item.pack;
    const auto added = memoryOutbox_.Add(std::move(item));
    droppedUntold_ += added.dropped;
    // Said at the first drop and then at most once a minute, so that a broker away for a
    // day does not fill the service's log.
    const auto now = std::chrono::steady_clock::now();
    // Drops not yet said add up: if 1 is said at once and 12 follow within the minute, the first
    // call after it says 12.
    if (droppedUntold_ > 0 && (!toldDrop_ || now - lastDropTold_ >= std::chrono::minutes(1))) {
        say_("MQTT: too many readings wait for the broker: the oldest " +
             std::to_string(droppedUntold_) + (droppedUntold_ == 1 ? " was" : " were") +
             " dropped (without a history file at most " + std::to_string(memoryOutbox_.Size()) +
             " are held).");
        droppedUntold_ = 0;
        toldDrop_ = true;
        lastDropTold_ = now;
    }
    publisher_->ReadingRecorded(pack);
}

void Publishing::Arrived(const history::Reading& reading) {
    publisher_->PortReads(PackOf(reading));
}

void Publishing::PortLost(const std::string& port) {
    publisher_->PortLost(port);
}

bool Publishing::Stop(std::chrono::milliseconds drain) {
    return publisher_->Stop(drain);
}

// Stops first, so that the counts are taken after the drain. The result concerns memory alone: 0
// there and 12 in the file still gives true, since those 12 are kept.
bool Publishing::StopAndTell(std::chrono::milliseconds drain) {
    Stop(drain);
    const std::size_t lost = WaitingInMemory();
    const std::int64_t kept = WaitingInFile();
    if (lost > 0) {
        say_("MQTT: " + std::to_string(lost) + (lost == 1 ? " reading was" : " readings were") +
             " still waiting for the broker in memory and " + (lost == 1 ? "is" : "are") +
             " lost.");
    }
    if (kept > 0) {
        say_("MQTT: " + std::to_string(kept) + (kept == 1 ? " reading waits" : " readings wait") +
             " for the broker in the history file; the next run publishes " +
             (kept == 1 ? "it." : "them."));
    }
    return lost == 0;
}

}  // namespace bms::watch
