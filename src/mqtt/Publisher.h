#pragma once

// Publishes the outbox's readings to an MQTT 5 broker, with nothing lost while the broker is
// away. Each reading goes to PREFIX/SERIAL/state (QoS 1, retained) and leaves the outbox only
// when the broker acknowledged it with a reason code below 0x80. Delivery is at least once:
// after a reconnect what was not acknowledged goes out again, oldest first, before newer
// readings, with at most kMaxUnacknowledged readings unacknowledged at once.
//
// The publisher keeps its own connection: whenever one ends or an attempt fails it tries
// again after a growing pause (1, 2, 4 ... 60 s; at least 60 s after a refused login), each
// pause ±30 % at random so that watches a broker restart cut off do not come back in step,
// with a fresh libmosquitto client each time. A refused login, a TLS failure, an unknown host
// and the like are told to the sink once each, until a connection succeeds again. A broker
// that leaves a message unacknowledged for ackTimeout is taken for stuck: the publisher
// reconnects. Another client taking over our client id is told once in a run.
//
// A reading the broker refuses for good (topic name invalid, packet too large, payload format
// invalid) leaves the outbox through MarkRefused, told with its reason; any other refusal
// (not authorized, quota exceeded, ...) sends that reading again after a growing pause.
//
// A backlog is not news: a reading older than backlogAge goes out with a Message Expiry
// Interval and not retained, so that Home Assistant's retained state is never an old value;
// only the newest of each pack the outbox holds is retained.
//
// Threads: PortReads, ReadingRecorded, PortLost and Status may be called from any thread;
// Start and Stop from one (the watch's). The publisher runs a thread of its own, on which
// libmosquitto's callbacks, the outbox's calls and the sink's calls all run: the outbox
// guards itself, and the sink must be safe to call from there (bms-cli writes each message
// to stderr in one call). A name lookup of the broker blocks that thread, not the caller.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mqtt/MqttOptions.h"
#include "mqtt/Outbox.h"
#include "mqtt/OutboxPump.h"  // RefusedForGood
#include "mqtt/PackInfo.h"
#include "mqtt/PublisherTimings.h"
#include "mqtt/ReconnectPolicy.h"  // RetryPause, Jittered

namespace bms::mqtt {

// What a watch tells Home Assistant of itself, on PREFIX/watch/CLIENT-ID/health with an
// entity each (see HealthDiscoveryMessages).
struct WatchHealth {
    bool recordingFailing = false;      // readings are not reaching the history file
    bool diskLow = false;               // recording pauses for want of free space
    bool clockUntrusted = false;        // readings are held until the clock is set
    std::uint64_t readingsWaiting = 0;  // readings held in memory, not yet recorded
    bool operator==(const WatchHealth&) const = default;
};

using MessageSink = std::function<void(const std::string& message)>;

struct PublisherStatus {
    bool connected = false;
    int connectAttempts = 0;
    std::uint64_t published = 0;       // readings acknowledged
    std::uint64_t refused = 0;         // refusals of readings by the broker, of either kind
    std::uint64_t refusedForGood = 0;  // readings that left the outbox refused
    std::size_t unacknowledged = 0;    // readings sent and not yet acknowledged
};

class Publisher {
public:
    static constexpr std::size_t kMaxUnacknowledged = OutboxPump::kMaxUnacknowledged;
    static constexpr std::chrono::milliseconds kDrainTime{10000};

    // options must pass CheckOptions. outbox must outlive the publisher.
    Publisher(MqttOptions options, Outbox& outbox, MessageSink sink, PublisherTimings timings = {});
    // Stops without waiting for acknowledgements.
    ~Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    void Start();

    // The port reads that pack; told before its reading enters the outbox, so that the pack
    // is never said offline for the instant between the two.
    void PortReads(const PackInfo& pack);
    // A reading of pack.port was recorded in the outbox: the port reads that pack, and the
    // reading is to be published.
    void ReadingRecorded(const PackInfo& pack);
    // The port was lost or is missing: its pack's availability becomes "offline", and the
    // port's last serial number is forgotten (the pack on it may be swapped).
    void PortLost(const std::string& port);
    // Published (retained) at each connection and whenever it changes.
    void SetHealth(const WatchHealth& health);

    // Messages beside the readings, QoS 1. A retained one is kept and given again at each
    // connection, the latest per topic (an empty payload removes the broker's copy, and is
    // then forgotten). An event (not retained) is sent once, when connected; at most
    // kMaxEventsWaiting wait, the oldest dropped first.
    static constexpr std::size_t kMaxEventsWaiting = 1000;
    void PublishRetained(const std::string& topic, const std::string& payload);
    void PublishEvent(const std::string& topic, const std::string& payload);

    // Waits up to drain for what waits to be acknowledged, then publishes "offline" for the
    // packs and the watch, and disconnects. Returns within drain and a few seconds; true when
    // nothing waits any more. What still waits stays in the outbox.
    bool Stop(std::chrono::milliseconds drain = kDrainTime);

    PublisherStatus Status() const;

private:
    class Worker;

    void Wake();

    const MqttOptions options_;
    Outbox& outbox_;
    const MessageSink sink_;
    const PublisherTimings timings_;

    int wakeFd_ = -1;
    std::unique_ptr<Worker> worker_;
    std::thread thread_;

    // Shared with the publisher's thread.
    mutable std::mutex mutex_;
    struct Event {
        enum class Kind { PortReads, Recorded, Lost };
        PackInfo pack;
        Kind kind = Kind::Recorded;
    };
    std::deque<Event> events_;
    std::vector<std::pair<std::string, std::string>> retainedNews_;  // topic, payload
    std::deque<std::pair<std::string, std::string>> eventNews_;
    WatchHealth health_;
    bool stopping_ = false;
    bool drained_ = false;
    std::chrono::steady_clock::time_point drainDeadline_{};
    PublisherStatus status_;

    friend class Worker;
};

}  // namespace bms::mqtt
