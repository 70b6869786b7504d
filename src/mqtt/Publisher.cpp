#include "mqtt/Publisher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "mqtt/Connection.h"
#include "mqtt/ConnectionMessages.h"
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

milliseconds Until(Clock::time_point when) {
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(when - Clock::now()));
}

}  // namespace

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
                  owner.options_.clientId} {}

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
    bool PublishAll(const std::vector<Message>& messages);
    void Fill();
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
    int attempts_ = 0;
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
            Fill();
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
    mayHaveMore_ = true;
    presence_.NewSession();
    PublishAll({{topics_.WatchStatus(), "online"}});
}

void Publisher::Worker::OnEnded() {
    HandleAcks();
    const ConnectionEnd end = connection_->end();
    const auto now = Clock::now();
    if (sessionStarted_ && now - connectedSince_ >= owner_.timings_.stableConnection) {
        failures_ = 0;
    }
    ++failures_;
    nextAttempt_ = now + RetryPause(failures_, end.kind == EndKind::LoginRefused, owner_.timings_);
    needsUser_ =
        end.kind != EndKind::None && end.kind != EndKind::Unreachable && end.kind != EndKind::Lost;
    if (end.kind != EndKind::None && !(failureTold_ && lastTold_ == end.kind)) {
        Tell(ConnectionEndMessage(end, owner_.options_, owner_.timings_.loginRetry));
        failureTold_ = true;
        lastTold_ = end.kind;
    }
    connection_.reset();
    sessionStarted_ = false;
    readingsInFlight_ = 0;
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
            const std::string error = owner_.outbox_.MarkPublished(ack.tag);
            if (!error.empty() && error != lastOutboxError_) {
                Tell("MQTT: a published reading cannot be marked as published: " + error +
                     ". It will be published again.");
                lastOutboxError_ = error;
            }
        } else {
            ++refused_;
            if (!refusalTold_) {
                Tell("MQTT: the broker refused a reading (reason code " +
                     std::to_string(ack.reason) +
                     "); it stays waiting and is sent again after the next reconnect.");
                refusalTold_ = true;
            }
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
        for (const OutboxItem& item : batch.items) {
            const std::string level = presence_.ItemLevel(item.pack);
            if (!PublishAll(presence_.Changes(topics_, level))) {
                return;
            }
            const std::string error =
                connection_->Publish(topics_.State(level), item.json, true, item.id);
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
