#pragma once

// Takes the readings from the outbox, oldest first, publishes them and takes each out again
// once the broker acknowledged it (or refused it for good), with at most kMaxUnacknowledged
// in flight. A new connection starts again from the oldest reading not acknowledged. Time
// and chance come from outside, so that a test drives it without waiting. Used on one
// thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mqtt/Connection.h"
#include "mqtt/Outbox.h"
#include "mqtt/PackPresence.h"
#include "mqtt/PublisherTimings.h"
#include "mqtt/TopicNames.h"

namespace bms::mqtt {

// PUBACK reason codes after which sending the reading again cannot help.
bool RefusedForGood(int reason);

// The tag of a message that is no reading (discovery, availability, health).
constexpr std::int64_t kNotAReading = -1;

// What the pump needs of the connection to the broker.
class PumpLink {
public:
    virtual ~PumpLink() = default;
    virtual bool Connected() const = 0;
    // As Connection::Publish: empty when queued, else why not.
    virtual std::string Publish(const std::string& topic, const std::string& payload, bool retain,
                                std::int64_t tag, std::uint32_t expirySeconds) = 0;
};

struct PumpClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<std::int64_t()> wallSeconds;  // seconds since 1970 UTC, for a reading's age
    std::function<double()> random;             // uniform in [0, 1), for the pauses' jitter
};

class OutboxPump {
public:
    static constexpr std::size_t kMaxUnacknowledged = 100;

    // takeNews: brings the ports' news into presence (it may call MoreWaits); called after a
    // batch is read, before its readings' topic levels are worked out. Everything given
    // must outlive the pump.
    OutboxPump(Outbox& outbox, PumpLink& link, PackPresence& presence, const TopicLayout& topics,
               const PublisherTimings& timings, PumpClock clock,
               std::function<void(const std::string&)> tell, std::function<void()> takeNews);

    // A new connection: what the last one left unacknowledged goes out again, oldest first.
    void NewSession();
    // The connection ended; what was in flight stays in the outbox.
    void SessionEnded();
    // A reading entered the outbox.
    void MoreWaits() { mayHaveMore_ = true; }

    void Acknowledged(const std::vector<Connection::Ack>& acks);
    // Sends again the readings refused for now whose pause is over.
    void Retry();
    // Sends what waits in the outbox, up to kMaxUnacknowledged in flight.
    void Fill();
    // Lets the outbox write the acknowledgements it holds (at once with force).
    void Flush(bool force);

    // Nothing in flight, and the outbox was found empty since the last reading entered it.
    bool Idle() const { return inFlight_ == 0 && !mayHaveMore_; }
    // Asks the outbox.
    bool NothingWaits();

    std::size_t InFlight() const { return inFlight_; }
    std::uint64_t Published() const { return published_; }
    std::uint64_t Refused() const { return refused_; }
    std::uint64_t RefusedForGoodCount() const { return refusedForGood_; }

private:
    void Refused(std::int64_t id, int reason);
    bool PublishAll(const std::vector<Message>& messages);
    void Tell(const std::string& message);
    std::uint32_t ExpiryOf(bool retain) const;

    Outbox& outbox_;
    PumpLink& link_;
    PackPresence& presence_;
    const TopicLayout& topics_;
    const PublisherTimings& timings_;
    const PumpClock clock_;
    const std::function<void(const std::string&)> tell_;
    const std::function<void()> takeNews_;

    std::int64_t cursor_ = 0;  // the last reading sent on this connection
    std::size_t inFlight_ = 0;
    bool mayHaveMore_ = true;
    std::chrono::steady_clock::time_point outboxRetryAt_{};
    std::string lastOutboxError_;
    bool refusalTold_ = false;
    bool publishErrorTold_ = false;
    std::uint64_t published_ = 0;
    std::uint64_t refused_ = 0;
    std::uint64_t refusedForGood_ = 0;

    std::map<std::int64_t, std::string> levels_;  // readings in flight: their topic level
    std::map<std::int64_t, int> refusals_;        // refused for now: how often in a row
    std::map<std::int64_t, std::chrono::steady_clock::time_point> retryAt_;
    struct ReasonTold {
        std::chrono::steady_clock::time_point at{};
        std::uint64_t untold = 0;
    };
    std::map<int, ReasonTold> refusalsForGoodTold_;
};

}  // namespace bms::mqtt
