/*
 * Publishes on a thread of its own. The public methods put news into queues guarded by mutex_, and
 * most then signal an eventfd; the worker takes the news over in TakeEvents and works on it
 * without the lock. Its loop connects, settles acknowledgements, sends presence, health and
 * extras, and lets the pump send readings, then sleeps until there is traffic, news or a timeout.
 * Stop sets a deadline for draining the outbox, joins the thread and returns whether nothing was
 * left. The connection, presence and pump belong to the worker's thread alone.
 */
#include "mqtt/Publisher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "mqtt/Connection.h"
#include "mqtt/Discovery.h"
#include "mqtt/PackPresence.h"
#include "mqtt/TopicNames.h"

namespace bms::mqtt {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the libmosquitto loop may sleep while connected; it must run well within the
// keep-alive interval.
constexpr milliseconds kIdlePoll{1000};
// At the end, for the "offline" messages and the DISCONNECT after the drain.
constexpr milliseconds kOfflineWait{2000};
constexpr milliseconds kDisconnectWait{1000};

// Clamped at 0, because poll takes a negative timeout as "wait without end". Fractions are cut
// off: with 0.4 ms left this gives 0, and the loop goes round once more at once.
milliseconds Until(Clock::time_point when) {
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(when - Clock::now()));
}

std::int64_t WallSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Everything that runs on the publisher's thread.
class Publisher::Worker final : public PumpLink {
public:
    explicit Worker(Publisher& owner)
        : owner_(owner),
          topics_{owner.options_.topicPrefix, owner.options_.discoveryPrefix,
                  owner.options_.clientId},
          generator_(std::random_device{}()),
          policy_(owner.options_, owner.timings_, &Clock::now, [this] { return Random(); }),
          pump_(
              owner.outbox_, *this, presence_, topics_, owner.timings_,
              {&Clock::now, &WallSeconds, [this] { return Random(); }},
              [this](const std::string& message) { Tell(message); }, [this] { TakeEvents(); }) {}

    void Run();

    bool Connected() const override {
        return connection_ && connection_->state() == Connection::State::Connected;
    }
    // Needs a connection_. The pump sends only from Retry and Fill, which Run calls in its
    // connected part.
    std::string Publish(const std::string& topic, const std::string& payload, bool retain,
                        std::int64_t tag, std::uint32_t expirySeconds) override {
        return connection_->Publish(topic, payload, retain, tag, expirySeconds);
    }

private:
    void TakeEvents();
    void Connect();
    void OnConnected();
    void OnEnded();
    void HandleAcks();
    bool PublishAll(const std::vector<Message>& messages);
    void PublishHealth(bool always);
    void PublishExtras();
    void CheckStall();
    double Random();
    void Finish();
    void WaitForWake(milliseconds timeout);
    void DrainWake();
    void UpdateStatus();
    void Tell(const std::string& message) {
        if (owner_.sink_ && !message.empty()) {
            owner_.sink_(message);
        }
    }

    Publisher& owner_;
    const TopicLayout topics_;
    PackPresence presence_;
    std::unique_ptr<Connection> connection_;
    std::mt19937_64 generator_;
    ReconnectPolicy policy_;
    // Holds references to topics_ and presence_, so it is declared after them: built later and
    // destroyed earlier.
    OutboxPump pump_;

    bool stopping_ = false;
    Clock::time_point deadline_{};
    bool sessionStarted_ = false;
    int attempts_ = 0;

    WatchHealth health_;
    std::optional<WatchHealth> healthSent_;  // on this connection

    std::map<std::string, std::string> retained_;  // by topic
    std::set<std::string> retainedUnsent_;         // on this connection
    std::deque<std::pair<std::string, std::string>> eventsWaiting_;
};

void Publisher::Worker::Run() {
    for (;;) {
        TakeEvents();
        if (connection_ && connection_->state() == Connection::State::Ended) {
            OnEnded();
        }
        const auto now = Clock::now();
        if (stopping_) {
            const bool timeUp = now >= deadline_;
            if (Connected()) {
                // Idle counts only once the session has started. After a lost connection the pump
                // has nothing in flight and may look idle, although unacknowledged readings are
                // still in the outbox.
                if (timeUp || (sessionStarted_ && pump_.Idle())) {
                    break;
                }
            } else if (timeUp || (!connection_ && (policy_.NextAttempt() >= deadline_ ||
                                                   policy_.NeedsUser() || pump_.NothingWaits()))) {
                break;
            }
        }
        if (!connection_) {
            if (now >= policy_.NextAttempt()) {
                Connect();
            } else {
                WaitForWake(stopping_ ? std::min(Until(policy_.NextAttempt()), Until(deadline_))
                                      : Until(policy_.NextAttempt()));
            }
            UpdateStatus();
            continue;
        }
        if (Connected()) {
            if (!sessionStarted_) {
                OnConnected();
            }
            // Acknowledgements come first, because they free the room that Retry and Fill use in
            // this same round. Presence goes ahead of the readings, so that a pack is announced
            // before its state is sent.
            HandleAcks();
            PublishAll(presence_.Changes(topics_));
            PublishHealth(false);
            PublishExtras();
            pump_.Retry();
            pump_.Fill();
            CheckStall();
        }
        pump_.Flush(false);
        UpdateStatus();
        connection_->Poll(owner_.wakeFd_,
                          stopping_ ? std::min(kIdlePoll, Until(deadline_)) : kIdlePoll);
        DrainWake();
    }
    Finish();
    UpdateStatus();
}

// Also called by the pump in the middle of Fill, so stopping_, health_ and the presence can change
// within a round.
void Publisher::Worker::TakeEvents() {
    std::deque<Event> events;
    {
        std::lock_guard lock(owner_.mutex_);
        // Swapped out so that the callers are held up only for the move, not while the presence is
        // updated.
        events.swap(owner_.events_);
        stopping_ = owner_.stopping_;
        deadline_ = owner_.drainDeadline_;
        health_ = owner_.health_;
        for (auto& [topic, payload] : owner_.retainedNews_) {
            // The topic is copied before the next line moves it away. Two values for one topic
            // leave the later one in retained_ and a single entry to send.
            retainedUnsent_.insert(topic);
            retained_[std::move(topic)] = std::move(payload);
        }
        owner_.retainedNews_.clear();
        while (!owner_.eventNews_.empty()) {
            // Applies the limit again to the worker's own queue, which can fill up while there is
            // no connection: the oldest event gives way.
            if (eventsWaiting_.size() >= kMaxEventsWaiting) {
                eventsWaiting_.pop_front();
            }
            eventsWaiting_.push_back(std::move(owner_.eventNews_.front()));
            owner_.eventNews_.pop_front();
        }
    }
    for (const Event& event : events) {
        switch (event.kind) {
            case Event::Kind::Lost:
                presence_.PortLost(event.pack.port);
                break;
            case Event::Kind::Recorded:
                pump_.MoreWaits();
                [[fallthrough]];
            case Event::Kind::PortReads:
                presence_.PortRead(event.pack);
                break;
        }
    }
}

void Publisher::Worker::Connect() {
    ++attempts_;
    connection_ =
        std::make_unique<Connection>(owner_.options_, topics_, owner_.timings_.connectTimeout);
    connection_->Start();
}

// Runs once for each connection, before anything else is sent on it. The pump, the presence and
// the health forget what the last connection was told, and every topic in retained_ is queued
// again.
void Publisher::Worker::OnConnected() {
    sessionStarted_ = true;
    Tell(policy_.Connected());
    pump_.NewSession();
    presence_.NewSession();
    healthSent_.reset();
    std::vector<Message> watch{{topics_.WatchStatus(), "online"}};
    for (auto& config : HealthDiscoveryMessages(topics_)) {
        watch.push_back({std::move(config.topic), std::move(config.payload)});
    }
    PublishAll(watch);
    PublishHealth(true);
    for (const auto& [topic, payload] : retained_) {
        retainedUnsent_.insert(topic);
    }
}

void Publisher::Worker::PublishExtras() {
    for (auto it = retainedUnsent_.begin(); it != retainedUnsent_.end();) {
        const auto found = retained_.find(*it);
        if (found != retained_.end()) {
            if (!connection_->Publish(found->first, found->second, true, kNotAReading).empty()) {
                return;  // the connection takes no more now: the rest at the next round
            }
            // In MQTT an empty retained payload deletes the topic's retained message. Once it is
            // queued there is nothing left to repeat on later connections, so the entry goes.
            if (found->second.empty()) {
                retained_.erase(found);
            }
        }
        it = retainedUnsent_.erase(it);
    }
    while (!eventsWaiting_.empty()) {
        const auto& [topic, payload] = eventsWaiting_.front();
        if (!connection_->Publish(topic, payload, false, kNotAReading).empty()) {
            return;
        }
        // Removed once the connection took it. Unlike a retained value, an event is not kept here
        // for the next connection.
        eventsWaiting_.pop_front();
    }
}

void Publisher::Worker::PublishHealth(bool always) {
    if (!always && healthSent_ == health_) {
        return;
    }
    if (PublishAll({{topics_.WatchHealth(), HealthJson(health_)}})) {
        // Set only on success, so a failed attempt is made again in the next round. While it is
        // empty it differs from any health_.
        healthSent_ = health_;
    }
}

void Publisher::Worker::CheckStall() {
    if (std::string detail = policy_.Stalled(connection_->OldestUnacknowledged());
        !detail.empty()) {
        connection_->Abandon(std::move(detail));
    }
}

double Publisher::Worker::Random() {
    if (owner_.timings_.random) {
        return owner_.timings_.random();
    }
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator_);
}

void Publisher::Worker::OnEnded() {
    // Acknowledgements that arrived before the end are still taken; otherwise those readings would
    // be sent a second time.
    HandleAcks();
    Tell(policy_.Ended(connection_->end()));
    connection_.reset();
    sessionStarted_ = false;
    pump_.SessionEnded();
}

void Publisher::Worker::HandleAcks() {
    if (connection_) {
        pump_.Acknowledged(connection_->TakeAcks());
    }
}

bool Publisher::Worker::PublishAll(const std::vector<Message>& messages) {
    for (const Message& message : messages) {
        const std::string error =
            connection_->Publish(message.topic, message.payload, true, kNotAReading);
        if (!error.empty()) {
            return false;
        }
    }
    return true;
}

// The order matters: extras, packs offline, the watch offline, then the wait for acknowledgements
// and the DISCONNECT. A normal DISCONNECT makes the broker discard any will message, so "offline"
// has to be published explicitly.
void Publisher::Worker::Finish() {
    if (Connected() && sessionStarted_) {
        PublishExtras();  // the last alerts go out before the watch says offline
        std::vector<Message> offline = presence_.Offline(topics_);
        offline.push_back({topics_.WatchStatus(), "offline"});
        PublishAll(offline);
        const auto until = Clock::now() + kOfflineWait;
        while (Connected() && connection_->Unacknowledged() > 0 && Clock::now() < until) {
            // Uses -1 in place of wakeFd_: news from callers no longer matters here.
            connection_->Poll(-1, std::min(kIdlePoll, Until(until)));
            HandleAcks();
        }
        HandleAcks();
        connection_->Disconnect(kDisconnectWait);
    }
    connection_.reset();
    sessionStarted_ = false;
    pump_.SessionEnded();
    // Forced before NothingWaits is asked, so that acknowledgements held for a batch are written
    // before the worker ends. Both calls to the outbox come before the lock, so Status and other
    // callers do not wait for it.
    pump_.Flush(true);
    const bool drained = pump_.NothingWaits();
    std::lock_guard lock(owner_.mutex_);
    owner_.drained_ = drained;
}

void Publisher::Worker::WaitForWake(milliseconds timeout) {
    // Without an eventfd, poll gets no descriptors and merely sleeps for the timeout.
    pollfd fd{owner_.wakeFd_, POLLIN, 0};
    poll(&fd, owner_.wakeFd_ >= 0 ? 1 : 0, static_cast<int>(timeout.count()));
    DrainWake();
}

// One read sets the counter back to 0 however many wakes were added, and the non-blocking
// descriptor returns at once when there were none. Run drains before the next TakeEvents: callers
// queue their news before they wake, so a signal removed here has its news already in the queue.
void Publisher::Worker::DrainWake() {
    if (owner_.wakeFd_ >= 0) {
        eventfd_t value = 0;
        eventfd_read(owner_.wakeFd_, &value);
    }
}

void Publisher::Worker::UpdateStatus() {
    std::lock_guard lock(owner_.mutex_);
    // Not yet true between the connection being made and OnConnected having run.
    owner_.status_.connected = Connected() && sessionStarted_;
    owner_.status_.connectAttempts = attempts_;
    owner_.status_.published = pump_.Published();
    owner_.status_.refused = pump_.Refused();
    owner_.status_.refusedForGood = pump_.RefusedForGoodCount();
    owner_.status_.unacknowledged = pump_.InFlight();
}

Publisher::Publisher(MqttOptions options, Outbox& outbox, MessageSink sink,
                     PublisherTimings timings)
    : options_(std::move(options)),
      outbox_(outbox),
      sink_(std::move(sink)),
      timings_(timings),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

// The thread must have ended before the descriptor is closed, since it polls and reads it. A drain
// of 0 gives waiting readings no more time, but Finish still says "offline" when connected.
Publisher::~Publisher() {
    Stop(milliseconds(0));
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
}

void Publisher::Start() {
    if (thread_.joinable()) {
        return;
    }
    worker_ = std::make_unique<Worker>(*this);
    thread_ = std::thread([this] { worker_->Run(); });
}

// Does not wake the worker. The news is picked up in the next round, or by the pump after it has
// read a batch and before it works out the levels.
void Publisher::PortReads(const PackInfo& pack) {
    std::lock_guard lock(mutex_);
    events_.push_back({pack, Event::Kind::PortReads});
}

void Publisher::ReadingRecorded(const PackInfo& pack) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({pack, Event::Kind::Recorded});
    }
    Wake();
}

void Publisher::PortLost(const std::string& port) {
    {
        std::lock_guard lock(mutex_);
        PackInfo pack;
        pack.port = port;
        events_.push_back({std::move(pack), Event::Kind::Lost});
    }
    Wake();
}

void Publisher::SetHealth(const WatchHealth& health) {
    {
        std::lock_guard lock(mutex_);
        // An unchanged value returns before the wake, so repeated calls cost the worker nothing.
        if (health_ == health) {
            return;
        }
        health_ = health;
    }
    Wake();
}

void Publisher::PublishRetained(const std::string& topic, const std::string& payload) {
    {
        std::lock_guard lock(mutex_);
        retainedNews_.emplace_back(topic, payload);
    }
    Wake();
}

void Publisher::PublishEvent(const std::string& topic, const std::string& payload) {
    {
        std::lock_guard lock(mutex_);
        // Bounds the queue for the time in which the worker does not come to empty it; the oldest
        // event is dropped for the new one.
        if (eventNews_.size() >= kMaxEventsWaiting) {
            eventNews_.pop_front();
        }
        eventNews_.emplace_back(topic, payload);
    }
    Wake();
}

// True when the outbox was read and found empty. If the thread is not running, the outbox is asked
// directly on the caller's thread. The call can last longer than drain, because Finish may wait up
// to 2 s more for the "offline" messages and then disconnects.
bool Publisher::Stop(milliseconds drain) {
    if (!thread_.joinable()) {
        const OutboxBatch batch = outbox_.Unpublished(0, 1);
        return batch.error.empty() && batch.items.empty();
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        drainDeadline_ = Clock::now() + drain;
    }
    Wake();
    // mutex_ must be free here: the worker locks it in TakeEvents, UpdateStatus and Finish, and
    // holding it during the join would block both threads for good.
    thread_.join();
    std::lock_guard lock(mutex_);
    return drained_;
}

PublisherStatus Publisher::Status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

// Wakes add up in the eventfd's counter, so several before the worker looks cause a single
// wake-up. Callers release mutex_ first, so the woken thread does not run straight into their
// lock.
void Publisher::Wake() {
    if (wakeFd_ >= 0) {
        eventfd_write(wakeFd_, 1);
    }
}

}  // namespace bms::mqtt
