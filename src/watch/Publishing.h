#pragma once

// A watch's readings published to an MQTT broker. With a history file the file is the outbox
// (the watch records each reading into it as unpublished), and only one process at a time
// publishes from it; without one, waiting readings are held in memory, the oldest dropped
// first when too many wait. A reading the file could not take (a full disk) is held in
// memory as well, and goes out after what the file holds.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "history/PublishLock.h"
#include "history/Reading.h"
#include "mqtt/ChainedOutbox.h"
#include "mqtt/MemoryOutbox.h"
#include "mqtt/MqttOptions.h"
#include "mqtt/Publisher.h"
#include "watch/StoreOutbox.h"

namespace bms::watch {

class Publishing {
public:
    using MessageSink = std::function<void(const std::string&)>;

    // historyPath: the file the watch records into; empty when it records nothing. say must
    // be safe to call from any thread. Fails with a message for the user (another process
    // publishes from the file, or it cannot be opened a second time).
    static std::unique_ptr<Publishing> Create(
        const mqtt::MqttOptions& options, const std::string& historyPath, MessageSink say,
        std::string& error, std::size_t memoryCapacity = mqtt::MemoryOutbox::kDefaultCapacity,
        const history::OpenOptions& openOptions = {});
    ~Publishing();

    Publishing(const Publishing&) = delete;
    Publishing& operator=(const Publishing&) = delete;

    // True when readings are to be recorded into the history file as unpublished.
    bool UsesStore() const { return storeOutbox_.has_value(); }
    // Acknowledgements go into the recorder's grouped commits (StoreOutbox::WriteThrough);
    // the recorder tells which are written.
    void WriteAcknowledgementsThrough(StoreOutbox::Writer writer) {
        if (storeOutbox_) {
            storeOutbox_->WriteThrough(std::move(writer));
        }
    }
    void AcknowledgementsWritten(const std::vector<std::int64_t>& ids) {
        if (storeOutbox_) {
            storeOutbox_->Written(ids);
        }
    }

    void Start();
    // Each reading the watch is about to record: its port reads its pack.
    void Arrived(const history::Reading& reading);
    // Each reading handed on by the watch: one it recorded into the history file (id set)
    // is published from there, any other from memory.
    void Handed(const history::Reading& reading);
    void PortLost(const std::string& port);
    // Waits up to drain for acknowledgements, says offline and disconnects.
    bool Stop(std::chrono::milliseconds drain = mqtt::Publisher::kDrainTime);

    // Stop, then says how many readings still wait: in memory (lost now) and in the history
    // file (published by the next run). False when readings were lost.
    bool StopAndTell(std::chrono::milliseconds drain = mqtt::Publisher::kDrainTime);

    // The watch's health as Home Assistant is to see it (PREFIX/watch/CLIENT-ID/health):
    // from any thread, as often as it likes; only a change is published. The recorder sets
    // recordingFailing, diskLow, clockUntrusted and readingsWaiting (the readings it holds
    // in memory, not yet recorded). Until it does, Handed sets recordingFailing from whether
    // the readings of a watch that records come with an id.
    void SetHealth(const mqtt::WatchHealth& health);

    // Beside the readings: see Publisher::PublishRetained and PublishEvent.
    void PublishRetained(const std::string& topic, const std::string& payload) {
        publisher_->PublishRetained(topic, payload);
    }
    void PublishEvent(const std::string& topic, const std::string& payload) {
        publisher_->PublishEvent(topic, payload);
    }

    mqtt::PublisherStatus Status() const { return publisher_->Status(); }
    // After Stop: readings held in memory only, lost when the watch ends.
    std::size_t WaitingInMemory() const { return memoryOutbox_.Size(); }
    // After Stop: readings waiting in the history file for the next run; -1 when it cannot
    // be read, 0 without one.
    std::int64_t WaitingInFile() { return storeOutbox_ ? storeOutbox_->WaitingCount() : 0; }

private:
    Publishing(MessageSink say, std::size_t memoryCapacity);

    MessageSink say_;
    std::optional<history::PublishLock> lock_;
    std::optional<StoreOutbox> storeOutbox_;
    mqtt::MemoryOutbox memoryOutbox_;
    std::optional<mqtt::ChainedOutbox> storeThenMemory_;
    std::uint64_t droppedUntold_ = 0;
    bool toldDrop_ = false;
    std::chrono::steady_clock::time_point lastDropTold_{};
    std::mutex healthMutex_;
    mqtt::WatchHealth health_;
    bool healthFromRecorder_ = false;
    std::unique_ptr<mqtt::Publisher> publisher_;
};

}  // namespace bms::watch
