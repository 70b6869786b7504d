#pragma once

// Publishes the outbox's readings to an MQTT 5 broker, with nothing lost while the broker is
// away. Each reading goes to PREFIX/SERIAL/state (QoS 1, retained) and leaves the outbox only
// when the broker acknowledged it with a reason code below 0x80. Delivery is at least once:
// after a reconnect what was not acknowledged goes out again, oldest first, before newer
// readings, with at most kMaxUnacknowledged readings unacknowledged at once.
//
// The publisher keeps its own connection: whenever one ends or an attempt fails it tries
// again after a growing pause (1, 2, 4 ... 60 s; at least 60 s after a refused login), with
// a fresh libmosquitto client each time. A refused login, a TLS failure, an unknown host and
// the like are told to the sink once each, until a connection succeeds again.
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

#include "mqtt/MqttOptions.h"
#include "mqtt/Outbox.h"
#include "mqtt/PackInfo.h"

namespace bms::mqtt {

struct PublisherTimings {
    std::chrono::milliseconds firstRetry{1000};
    std::chrono::milliseconds maxRetry{60000};
    std::chrono::milliseconds loginRetry{60000};
    std::chrono::milliseconds connectTimeout{20000};
    // A connection that lasted this long starts the pauses again from firstRetry.
    std::chrono::milliseconds stableConnection{30000};
};

// The pause after the given number of failed attempts in a row (1 or more).
std::chrono::milliseconds RetryPause(int failures, bool loginRefused,
                                     const PublisherTimings& timings);

using MessageSink = std::function<void(const std::string& message)>;

struct PublisherStatus {
    bool connected = false;
    int connectAttempts = 0;
    std::uint64_t published = 0;     // readings acknowledged
    std::uint64_t refused = 0;       // readings the broker refused; they stay waiting
    std::size_t unacknowledged = 0;  // readings sent and not yet acknowledged
};

class Publisher {
public:
    static constexpr std::size_t kMaxUnacknowledged = 100;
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
    // The port was lost or is missing: its pack's availability becomes "offline".
    void PortLost(const std::string& port);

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
    bool stopping_ = false;
    bool drained_ = false;
    std::chrono::steady_clock::time_point drainDeadline_{};
    PublisherStatus status_;

    friend class Worker;
};

}  // namespace bms::mqtt
