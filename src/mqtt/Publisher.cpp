#include "mqtt/Publisher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <mqtt_protocol.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <random>

#include "mqtt/Connection.h"
#include "mqtt/ConnectionMessages.h"
#include "mqtt/Discovery.h"
#include "mqtt/PackPresence.h"
#include "mqtt/TopicNames.h"

namespace bms::mqtt {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::int64_t kNotAReading = -1;
// How long the libmosquitto loop may sleep while connected; it must run well within the
// keep-alive interval.
constexpr milliseconds kIdlePoll{1000};
// At the end, for the "offline" messages and the DISCONNECT after the drain.
constexpr milliseconds kOfflineWait{2000};
constexpr milliseconds kDisconnectWait{1000};
constexpr milliseconds kOutboxRetry{1000};
constexpr int kFirstRefusal = 0x80;
constexpr int kShortSessionsOfATakeover = 3;
// Refusals for good of one reason are told at the first and then at most this often.
constexpr std::chrono::hours kRefusalRetell{1};

milliseconds Until(Clock::time_point when) {
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(when - Clock::now()));
}

std::string SecondsText(milliseconds span) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
    return std::to_string(std::max<long long>(seconds, 1)) + " s";
}

std::int64_t WallSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

milliseconds Jittered(milliseconds pause, double random) {
    random = std::clamp(random, 0.0, 1.0);
    return milliseconds(std::llround(static_cast<double>(pause.count()) * (0.7 + 0.6 * random)));
}

bool RefusedForGood(int reason) {
    return reason == MQTT_RC_TOPIC_NAME_INVALID || reason == MQTT_RC_PACKET_TOO_LARGE ||
           reason == MQTT_RC_PAYLOAD_FORMAT_INVALID;
}

milliseconds RetryPause(int failures, bool loginRefused, const PublisherTimings& timings) {
    milliseconds pause = timings.firstRetry;
    for (int i = 1; i < failures && pause < timings.maxRetry; ++i) {
        pause *= 2;
    }
    pause = std::min(pause, timings.maxRetry);
    if (loginRefused) {
        pause = std::max(pause, timings.loginRetry);
    }
    return pause;
}

// Everything that runs on the publisher's thread.
class Publisher::Worker {
public:
    explicit Worker(Publisher& owner)
        : owner_(owner),
          topics_{owner.options_.topicPrefix, owner.options_.discoveryPrefix,
                  owner.options_.clientId},
          generator_(std::random_device{}()) {}

    void Run();

private:
    bool Connected() const {
        return connection_ && connection_->state() == Connection::State::Connected;
    }
    void TakeEvents();
    void Connect();
    void OnConnected();
    void OnEnded();
    void HandleAcks();
    void Refused(std::int64_t id, int reason);
    bool PublishAll(const std::vector<Message>& messages);
    void PublishHealth(bool always);
    void CheckStall();
    void Retry();
    void Fill();
    double Random();
    bool NothingWaits();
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

    bool stopping_ = false;
    Clock::time_point deadline_{};

    bool sessionStarted_ = false;
    Clock::time_point connectedSince_{};
    int failures_ = 0;
    Clock::time_point nextAttempt_{};
    bool failureTold_ = false;
    EndKind lastTold_ = EndKind::None;
    // The last attempt failed in a way only the user can mend (a refused login, a TLS
    // failure, an unknown host): the drain at the end does not wait for another.
    bool needsUser_ = false;

    std::int64_t cursor_ = 0;  // the last reading sent on this connection
    std::size_t readingsInFlight_ = 0;
    bool mayHaveMore_ = true;
    Clock::time_point outboxRetryAt_{};
    std::string lastOutboxError_;
    bool refusalTold_ = false;
    bool publishErrorTold_ = false;
    std::uint64_t published_ = 0;
    std::uint64_t refused_ = 0;
    std::uint64_t refusedForGood_ = 0;
    int attempts_ = 0;
    bool takeoverTold_ = false;
    int shortSessions_ = 0;  // connections in a row lost soon after they were made
    bool stalled_ = false;   // this connection was given up for want of acknowledgements

    std::map<std::int64_t, std::string> levels_;  // readings in flight: their topic level
    std::map<std::int64_t, int> refusals_;        // refused for now: how often in a row
    std::map<std::int64_t, Clock::time_point> retryAt_;
    struct ReasonTold {
        Clock::time_point at{};
        std::uint64_t untold = 0;
    };
    std::map<int, ReasonTold> refusalsForGoodTold_;

    WatchHealth health_;
    std::optional<WatchHealth> healthSent_;  // on this connection
    std::mt19937_64 generator_;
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
                if (timeUp || (sessionStarted_ && readingsInFlight_ == 0 && !mayHaveMore_)) {
                    break;
                }
            } else if (timeUp || (!connection_ &&
                                  (nextAttempt_ >= deadline_ || needsUser_ || NothingWaits()))) {
                break;
            }
        }
        if (!connection_) {
            if (now >= nextAttempt_) {
                Connect();
            } else {
                WaitForWake(stopping_ ? std::min(Until(nextAttempt_), Until(deadline_))
                                      : Until(nextAttempt_));
            }
            UpdateStatus();
            continue;
        }
        if (Connected()) {
            if (!sessionStarted_) {
                OnConnected();
            }
            HandleAcks();
            PublishAll(presence_.Changes(topics_));
            PublishHealth(false);
            Retry();
            Fill();
            CheckStall();
        }
        if (const std::string error = owner_.outbox_.Flush(false);
            !error.empty() && error != lastOutboxError_) {
            Tell("MQTT: published readings cannot be marked as published: " + error +
                 ". They will be published again.");
            lastOutboxError_ = error;
        }
        UpdateStatus();
        connection_->Poll(owner_.wakeFd_,
                          stopping_ ? std::min(kIdlePoll, Until(deadline_)) : kIdlePoll);
        DrainWake();
    }
    Finish();
    UpdateStatus();
}

void Publisher::Worker::TakeEvents() {
    std::deque<Event> events;
    {
        std::lock_guard lock(owner_.mutex_);
        events.swap(owner_.events_);
        stopping_ = owner_.stopping_;
        deadline_ = owner_.drainDeadline_;
        health_ = owner_.health_;
    }
    for (const Event& event : events) {
        switch (event.kind) {
            case Event::Kind::Lost:
                presence_.PortLost(event.pack.port);
                break;
            case Event::Kind::Recorded:
                mayHaveMore_ = true;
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

void Publisher::Worker::OnConnected() {
    sessionStarted_ = true;
    connectedSince_ = Clock::now();
    if (failureTold_) {
        Tell(ReconnectedMessage(owner_.options_));
    }
    failureTold_ = false;
    lastTold_ = EndKind::None;
    refusalTold_ = false;
    publishErrorTold_ = false;
    // Whatever the last connection left unacknowledged goes out again, oldest first.
    cursor_ = 0;
    readingsInFlight_ = 0;
    levels_.clear();
    retryAt_.clear();
    mayHaveMore_ = true;
    presence_.NewSession();
    healthSent_.reset();
    std::vector<Message> watch{{topics_.WatchStatus(), "online"}};
    for (auto& config : HealthDiscoveryMessages(topics_)) {
        watch.push_back({std::move(config.topic), std::move(config.payload)});
    }
    PublishAll(watch);
    PublishHealth(true);
}

void Publisher::Worker::PublishHealth(bool always) {
    if (!always && healthSent_ == health_) {
        return;
    }
    if (PublishAll({{topics_.WatchHealth(), HealthJson(health_)}})) {
        healthSent_ = health_;
    }
}

void Publisher::Worker::CheckStall() {
    const auto oldest = connection_->OldestUnacknowledged();
    if (oldest && Clock::now() - *oldest >= owner_.timings_.ackTimeout) {
        connection_->Abandon("the broker acknowledged nothing for " +
                             SecondsText(owner_.timings_.ackTimeout));
        stalled_ = true;
    }
}

double Publisher::Worker::Random() {
    if (owner_.timings_.random) {
        return owner_.timings_.random();
    }
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator_);
}

void Publisher::Worker::OnEnded() {
    HandleAcks();
    const ConnectionEnd end = connection_->end();
    const auto now = Clock::now();
    if (sessionStarted_ && now - connectedSince_ >= owner_.timings_.stableConnection) {
        failures_ = 0;
    }
    ++failures_;
    const bool loginRefused = end.kind == EndKind::LoginRefused;
    milliseconds pause = Jittered(RetryPause(failures_, loginRefused, owner_.timings_), Random());
    if (loginRefused) {
        pause = std::max(pause, owner_.timings_.loginRetry);
    }
    nextAttempt_ = now + pause;
    needsUser_ =
        end.kind != EndKind::None && end.kind != EndKind::Unreachable && end.kind != EndKind::Lost;
    // Two watches of one client id push each other off for ever. mosquitto 2.0 often closes
    // the socket before its DISCONNECT 0x8E is out, so a connection that is lost again and
    // again while each reconnect succeeds (within twice the longest pause, which jitter
    // keeps below, and not for want of acknowledgements) is taken for the same. Said once a run;
    // those losses are not told again.
    const bool shortSession =
        sessionStarted_ && end.kind == EndKind::Lost && !stalled_ &&
        now - connectedSince_ <
            std::max<milliseconds>(2 * owner_.timings_.maxRetry, owner_.timings_.stableConnection);
    stalled_ = false;
    shortSessions_ = shortSession ? shortSessions_ + 1 : (sessionStarted_ ? 0 : shortSessions_);
    const bool takenOver = end.reason == MQTT_RC_SESSION_TAKEN_OVER;
    if (takenOver || shortSessions_ >= kShortSessionsOfATakeover) {
        if (!takeoverTold_) {
            Tell(takenOver ? ConnectionEndMessage(end, owner_.options_, owner_.timings_.loginRetry)
                           : TakeoverSuspectedMessage(owner_.options_));
            takeoverTold_ = true;
        }
    } else if (takeoverTold_ && shortSession) {
        // Told already: the same again would fill the log.
    } else if (end.kind != EndKind::None && !(failureTold_ && lastTold_ == end.kind)) {
        Tell(ConnectionEndMessage(end, owner_.options_, owner_.timings_.loginRetry));
        failureTold_ = true;
        lastTold_ = end.kind;
    }
    connection_.reset();
    sessionStarted_ = false;
    readingsInFlight_ = 0;
    levels_.clear();
}

void Publisher::Worker::HandleAcks() {
    if (!connection_) {
        return;
    }
    for (const Connection::Ack& ack : connection_->TakeAcks()) {
        if (ack.tag == kNotAReading) {
            continue;
        }
        if (readingsInFlight_ > 0) {
            --readingsInFlight_;
        }
        if (ack.reason < kFirstRefusal) {
            ++published_;
            refusals_.erase(ack.tag);
            const std::string error = owner_.outbox_.MarkPublished(ack.tag);
            if (!error.empty() && error != lastOutboxError_) {
                Tell("MQTT: a published reading cannot be marked as published: " + error +
                     ". It will be published again.");
                lastOutboxError_ = error;
            }
        } else {
            ++refused_;
            Refused(ack.tag, ack.reason);
        }
        levels_.erase(ack.tag);
    }
}

void Publisher::Worker::Refused(std::int64_t id, int reason) {
    const auto level = levels_.find(id);
    const std::string pack =
        level != levels_.end() ? "a reading of " + level->second : std::string("a reading");
    if (!RefusedForGood(reason)) {
        const int times = ++refusals_[id];
        retryAt_[id] = Clock::now() + Jittered(RetryPause(times, false, owner_.timings_), Random());
        if (!refusalTold_) {
            Tell("MQTT: the broker refused " + pack + " for now: " + ReasonCodeText(reason) +
                 "; it is sent again after a pause (refusals that may pass are told once a "
                 "connection).");
            refusalTold_ = true;
        }
        return;
    }
    ++refusedForGood_;
    refusals_.erase(id);
    const Outbox::Refusal refusal = owner_.outbox_.MarkRefused(id, ReasonCodeText(reason));
    if (!refusal.error.empty()) {
        // Left in the outbox: the next connection sends it again and hears the same.
        if (refusal.error != lastOutboxError_) {
            Tell("MQTT: a refused reading cannot be set aside: " + refusal.error + ".");
            lastOutboxError_ = refusal.error;
        }
        return;
    }
    ReasonTold& told = refusalsForGoodTold_[reason];
    const auto now = Clock::now();
    if (told.at != Clock::time_point{} && now - told.at < kRefusalRetell) {
        ++told.untold;
        return;
    }
    const std::string more =
        told.untold > 0 ? " (and " + std::to_string(told.untold) + " more since it last said so)"
                        : std::string();
    Tell("MQTT: the broker refused " + pack + more + " for good: " + ReasonCodeText(reason) +
         (refusal.kept ? "; it is kept with the refused readings of the history file, and "
                         "\"bms-cli mqtt retry-refused\" puts them back to be published."
                       : "; it is dropped."));
    told.at = now;
    told.untold = 0;
}

void Publisher::Worker::Retry() {
    const auto now = Clock::now();
    for (auto it = retryAt_.begin(); it != retryAt_.end() && Connected();) {
        if (it->second > now || readingsInFlight_ >= kMaxUnacknowledged) {
            ++it;
            continue;
        }
        const std::int64_t id = it->first;
        it = retryAt_.erase(it);
        OutboxBatch batch = owner_.outbox_.Unpublished(id - 1, 1);
        if (!batch.error.empty() || batch.items.empty() || batch.items.front().id != id) {
            refusals_.erase(id);  // no longer waiting, or read again at the next connection
            continue;
        }
        const OutboxItem& item = batch.items.front();
        const std::string level = presence_.ItemLevel(item.pack);
        const bool backlog =
            item.time > 0 && WallSeconds() - item.time > owner_.timings_.backlogAge.count();
        const auto expiry =
            backlog ? static_cast<std::uint32_t>(owner_.timings_.backlogExpiry.count()) : 0u;
        if (connection_->Publish(topics_.State(level), item.json, !backlog, item.id, expiry)
                .empty()) {
            ++readingsInFlight_;
            levels_[item.id] = level;
        }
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

void Publisher::Worker::Fill() {
    if (!mayHaveMore_ || Clock::now() < outboxRetryAt_) {
        return;
    }
    while (Connected() && mayHaveMore_) {
        const std::size_t room = kMaxUnacknowledged - readingsInFlight_;
        // Refill in batches, not one query per acknowledgement.
        if (readingsInFlight_ > 0 && room < kMaxUnacknowledged / 2) {
            return;
        }
        OutboxBatch batch = owner_.outbox_.Unpublished(cursor_, room);
        if (!batch.error.empty()) {
            if (batch.error != lastOutboxError_) {
                Tell("MQTT: the waiting readings cannot be read: " + batch.error + ".");
                lastOutboxError_ = batch.error;
            }
            outboxRetryAt_ = Clock::now() + kOutboxRetry;
            return;
        }
        mayHaveMore_ = batch.items.size() == room;
        // A port is told to read its pack before the reading enters the outbox: taken now,
        // after the read, that news is in for every item of the batch.
        TakeEvents();
        std::vector<std::string> levels;
        levels.reserve(batch.items.size());
        for (const OutboxItem& item : batch.items) {
            levels.push_back(presence_.ItemLevel(item.pack));
        }
        const std::int64_t now = WallSeconds();
        for (std::size_t i = 0; i < batch.items.size(); ++i) {
            const OutboxItem& item = batch.items[i];
            const std::string& level = levels[i];
            if (!PublishAll(presence_.Changes(topics_, level))) {
                return;
            }
            const bool backlog =
                item.time > 0 && now - item.time > owner_.timings_.backlogAge.count();
            // The last of its pack in the outbox is its newest: retained even when old.
            const bool newest =
                !mayHaveMore_ && std::find(levels.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                           levels.end(), level) == levels.end();
            const bool retain = !backlog || newest;
            const auto expiry =
                retain ? 0u : static_cast<std::uint32_t>(owner_.timings_.backlogExpiry.count());
            const std::string error =
                connection_->Publish(topics_.State(level), item.json, retain, item.id, expiry);
            if (!error.empty()) {
                if (!Connected()) {
                    return;
                }
                // Left in the outbox; this connection goes on with the next one.
                if (!publishErrorTold_) {
                    Tell("MQTT: a reading cannot be published: " + error + ".");
                    publishErrorTold_ = true;
                }
            } else {
                ++readingsInFlight_;
                levels_[item.id] = level;
            }
            cursor_ = item.id;
        }
    }
}

bool Publisher::Worker::NothingWaits() {
    const OutboxBatch batch = owner_.outbox_.Unpublished(0, 1);
    return batch.error.empty() && batch.items.empty();
}

void Publisher::Worker::Finish() {
    if (Connected() && sessionStarted_) {
        std::vector<Message> offline = presence_.Offline(topics_);
        offline.push_back({topics_.WatchStatus(), "offline"});
        PublishAll(offline);
        const auto until = Clock::now() + kOfflineWait;
        while (Connected() && connection_->Unacknowledged() > 0 && Clock::now() < until) {
            connection_->Poll(-1, std::min(kIdlePoll, Until(until)));
            HandleAcks();
        }
        HandleAcks();
        connection_->Disconnect(kDisconnectWait);
    }
    connection_.reset();
    sessionStarted_ = false;
    readingsInFlight_ = 0;
    if (const std::string error = owner_.outbox_.Flush(true); !error.empty()) {
        Tell("MQTT: published readings cannot be marked as published: " + error +
             ". They will be published again.");
    }
    const bool drained = NothingWaits();
    std::lock_guard lock(owner_.mutex_);
    owner_.drained_ = drained;
}

void Publisher::Worker::WaitForWake(milliseconds timeout) {
    pollfd fd{owner_.wakeFd_, POLLIN, 0};
    poll(&fd, owner_.wakeFd_ >= 0 ? 1 : 0, static_cast<int>(timeout.count()));
    DrainWake();
}

void Publisher::Worker::DrainWake() {
    if (owner_.wakeFd_ >= 0) {
        eventfd_t value = 0;
        eventfd_read(owner_.wakeFd_, &value);
    }
}

void Publisher::Worker::UpdateStatus() {
    std::lock_guard lock(owner_.mutex_);
    owner_.status_.connected = Connected() && sessionStarted_;
    owner_.status_.connectAttempts = attempts_;
    owner_.status_.published = published_;
    owner_.status_.refused = refused_;
    owner_.status_.refusedForGood = refusedForGood_;
    owner_.status_.unacknowledged = readingsInFlight_;
}

Publisher::Publisher(MqttOptions options, Outbox& outbox, MessageSink sink,
                     PublisherTimings timings)
    : options_(std::move(options)),
      outbox_(outbox),
      sink_(std::move(sink)),
      timings_(timings),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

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
        if (health_ == health) {
            return;
        }
        health_ = health;
    }
    Wake();
}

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
    thread_.join();
    std::lock_guard lock(mutex_);
    return drained_;
}

PublisherStatus Publisher::Status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void Publisher::Wake() {
    if (wakeFd_ >= 0) {
        eventfd_write(wakeFd_, 1);
    }
}

}  // namespace bms::mqtt
