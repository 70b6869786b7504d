/*
 * Moves readings to the broker along three paths. Fill sends what lies above cursor_, Acknowledged
 * settles what the broker answered, and Retry resends single readings refused for now. inFlight_
 * counts the readings given to the link and not yet settled, and bounds both sending paths. Fill
 * does not go back below cursor_ on the same connection, so a reading refused for now depends on
 * its entry in retryAt_. NewSession must come before the first Fill of a connection, because it
 * sets cursor_ back to 0.
 */
#include "mqtt/OutboxPump.h"

#include <mqtt_protocol.h>

#include <algorithm>

#include "mqtt/ReconnectPolicy.h"

namespace bms::mqtt {

namespace {

// In MQTT 5, reason codes from 0x80 up are failures. So 0x10 (no matching subscribers) counts as
// published, and 0x87 (not authorized) as refused.
constexpr int kFirstRefusal = 0x80;
constexpr std::chrono::milliseconds kOutboxRetry{1000};
// Refusals for good of one reason are told at the first and then at most this often.
constexpr std::chrono::hours kRefusalRetell{1};

}  // namespace

// These three codes judge the message itself. Another failure, such as 0x97 (quota exceeded), puts
// the reading into retryAt_ instead.
bool RefusedForGood(int reason) {
    return reason == MQTT_RC_TOPIC_NAME_INVALID || reason == MQTT_RC_PACKET_TOO_LARGE ||
           reason == MQTT_RC_PAYLOAD_FORMAT_INVALID;
}

OutboxPump::OutboxPump(Outbox& outbox, PumpLink& link, PackPresence& presence,
                       const TopicLayout& topics, const PublisherTimings& timings, PumpClock clock,
                       std::function<void(const std::string&)> tell, std::function<void()> takeNews)
    : outbox_(outbox),
      link_(link),
      presence_(presence),
      topics_(topics),
      timings_(timings),
      clock_(std::move(clock)),
      tell_(std::move(tell)),
      takeNews_(std::move(takeNews)) {}

void OutboxPump::Tell(const std::string& message) {
    if (tell_ && !message.empty()) {
        tell_(message);
    }
}

std::uint32_t OutboxPump::ExpiryOf(bool retain) const {
    return retain ? 0u : static_cast<std::uint32_t>(timings_.backlogExpiry.count());
}

// refusals_ is kept, so a reading's count of refusals goes on across connections. retryAt_ can go,
// since Fill starts again from 0 and meets those readings anyway.
void OutboxPump::NewSession() {
    refusalTold_ = false;
    publishErrorTold_ = false;
    cursor_ = 0;
    inFlight_ = 0;
    levels_.clear();
    retryAt_.clear();
    mayHaveMore_ = true;
}

void OutboxPump::SessionEnded() {
    inFlight_ = 0;
    levels_.clear();
}

void OutboxPump::Acknowledged(const std::vector<Connection::Ack>& acks) {
    for (const Connection::Ack& ack : acks) {
        if (ack.tag == kNotAReading) {
            continue;
        }
        // inFlight_ is unsigned: going below 0 would wrap and break the room computed in Fill.
        if (inFlight_ > 0) {
            --inFlight_;
        }
        if (ack.reason < kFirstRefusal) {
            ++published_;
            refusals_.erase(ack.tag);
            const std::string error = outbox_.MarkPublished(ack.tag);
            // lastOutboxError_ is shared by reading, marking, setting aside and flushing, so one
            // lasting fault that gives the same text everywhere is told once.
            if (!error.empty() && error != lastOutboxError_) {
                Tell("MQTT: a published reading cannot be marked as published: " + error +
                     ". It will be published again.");
                lastOutboxError_ = error;
            }
        } else {
            ++refused_;
            Refused(ack.tag, ack.reason);
        }
        // Erased only now, because Refused looks up the level to name the pack.
        levels_.erase(ack.tag);
    }
}

void OutboxPump::Refused(std::int64_t id, int reason) {
    const auto level = levels_.find(id);
    const std::string pack =
        level != levels_.end() ? "a reading of " + level->second : std::string("a reading");
    if (!RefusedForGood(reason)) {
        // The first refusal gives times = 1, and the count grows until the reading is accepted,
        // refused for good or no longer found by Retry.
        const int times = ++refusals_[id];
        retryAt_[id] = clock_.now() + Jittered(RetryPause(times, false, timings_), clock_.random());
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
    const Outbox::Refusal refusal = outbox_.MarkRefused(id, ReasonCodeText(reason));
    if (!refusal.error.empty()) {
        // Left in the outbox: the next connection sends it again and hears the same.
        if (refusal.error != lastOutboxError_) {
            Tell("MQTT: a refused reading cannot be set aside: " + refusal.error + ".");
            lastOutboxError_ = refusal.error;
        }
        return;
    }
    ReasonTold& told = refusalsForGoodTold_[reason];
    const auto now = clock_.now();
    // A default time_point means this reason was not told yet. Told at minute 0, refusals at
    // minutes 10 and 20 only raise untold to 2; one at minute 65 is told with "and 2 more".
    if (told.at != std::chrono::steady_clock::time_point{} && now - told.at < kRefusalRetell) {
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

void OutboxPump::Retry() {
    const auto now = clock_.now();
    for (auto it = retryAt_.begin(); it != retryAt_.end() && link_.Connected();) {
        if (it->second > now || inFlight_ >= kMaxUnacknowledged) {
            ++it;
            continue;
        }
        const std::int64_t id = it->first;
        it = retryAt_.erase(it);
        // Ids above id - 1, at most one: for 42 this asks above 41. If 42 has left the outbox, the
        // answer may be 43, hence the comparison of ids below.
        OutboxBatch batch = outbox_.Unpublished(id - 1, 1);
        if (!batch.error.empty() || batch.items.empty() || batch.items.front().id != id) {
            refusals_.erase(id);  // no longer waiting, or read again at the next connection
            continue;
        }
        const OutboxItem& item = batch.items.front();
        const std::string level = presence_.ItemLevel(item.pack);
        const bool backlog =
            item.time > 0 && clock_.wallSeconds() - item.time > timings_.backlogAge.count();
        // An old reading goes out unretained here; the exception for a pack's newest reading
        // exists in Fill alone.
        if (link_.Publish(topics_.State(level), item.json, !backlog, item.id, ExpiryOf(!backlog))
                .empty()) {
            ++inFlight_;
            levels_[item.id] = level;
        }
    }
}

bool OutboxPump::PublishAll(const std::vector<Message>& messages) {
    for (const Message& message : messages) {
        if (!link_.Publish(message.topic, message.payload, true, kNotAReading, 0).empty()) {
            return false;
        }
    }
    return true;
}

void OutboxPump::Fill() {
    if (!mayHaveMore_ || clock_.now() < outboxRetryAt_) {
        return;
    }
    while (link_.Connected() && mayHaveMore_) {
        const std::size_t room = kMaxUnacknowledged - inFlight_;
        // Refill in batches, not one query per acknowledgement.
        if (inFlight_ > 0 && room < kMaxUnacknowledged / 2) {
            return;
        }
        OutboxBatch batch = outbox_.Unpublished(cursor_, room);
        if (!batch.error.empty()) {
            if (batch.error != lastOutboxError_) {
                Tell("MQTT: the waiting readings cannot be read: " + batch.error + ".");
                lastOutboxError_ = batch.error;
            }
            outboxRetryAt_ = clock_.now() + kOutboxRetry;
            return;
        }
        // A full batch means there may be more; if there is not, the next read comes back empty
        // and clears the flag. It must be set before takeNews_, which can raise it again through
        // MoreWaits; the other order would lose that news.
        mayHaveMore_ = batch.items.size() == room;
        // A port is told to read its pack before the reading enters the outbox: taken now,
        // after the read, that news is in for every item of the batch.
        if (takeNews_) {
            takeNews_();
        }
        // The levels of the whole batch are worked out first, because the search for a pack's
        // newest reading looks ahead in this list.
        std::vector<std::string> levels;
        levels.reserve(batch.items.size());
        for (const OutboxItem& item : batch.items) {
            levels.push_back(presence_.ItemLevel(item.pack));
        }
        const std::int64_t now = clock_.wallSeconds();
        for (std::size_t i = 0; i < batch.items.size(); ++i) {
            const OutboxItem& item = batch.items[i];
            const std::string& level = levels[i];
            if (!PublishAll(presence_.Changes(topics_, level))) {
                return;
            }
            const bool backlog = item.time > 0 && now - item.time > timings_.backlogAge.count();
            // The last of its pack in the outbox is its newest: retained even when old.
            const bool newest =
                !mayHaveMore_ && std::find(levels.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                           levels.end(), level) == levels.end();
            const bool retain = !backlog || newest;
            const std::string error =
                link_.Publish(topics_.State(level), item.json, retain, item.id, ExpiryOf(retain));
            if (!error.empty()) {
                if (!link_.Connected()) {
                    return;
                }
                // Left in the outbox; this connection goes on with the next one.
                if (!publishErrorTold_) {
                    Tell("MQTT: a reading cannot be published: " + error + ".");
                    publishErrorTold_ = true;
                }
            } else {
                ++inFlight_;
                levels_[item.id] = level;
            }
            // Moves on even when the link refused the item while connected, so that one bad
            // reading does not hold up those behind it.
            cursor_ = item.id;
        }
    }
}

void OutboxPump::Flush(bool force) {
    const std::string error = outbox_.Flush(force);
    if (error.empty()) {
        return;
    }
    // At the end it is said whatever was said before: it is the last word on those readings.
    if (force) {
        Tell("MQTT: published readings cannot be marked as published: " + error +
             ". They will be published again.");
    } else if (error != lastOutboxError_) {
        Tell("MQTT: published readings cannot be marked as published: " + error +
             ". They will be published again.");
        lastOutboxError_ = error;
    }
}

// Readings in flight still count as waiting, and so does an outbox that cannot be read: true means
// it was read and found empty.
bool OutboxPump::NothingWaits() {
    const OutboxBatch batch = outbox_.Unpublished(0, 1);
    return batch.error.empty() && batch.items.empty();
}

}  // namespace bms::mqtt
