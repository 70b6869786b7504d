#pragma once

// When the publisher connects again after a connection ended or an attempt failed, and what
// the user is told when the broker goes away and comes back. Time and chance come from
// outside, so that a test drives the pauses without waiting. Used on one thread only.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "mqtt/Connection.h"
#include "mqtt/MqttOptions.h"
#include "mqtt/PublisherTimings.h"

namespace bms::mqtt {

// The pause after the given number of failed attempts in a row (1 or more), before jitter.
std::chrono::milliseconds RetryPause(int failures, bool loginRefused,
                                     const PublisherTimings& timings);
// pause made 30 % shorter (random 0) to 30 % longer (random near 1).
std::chrono::milliseconds Jittered(std::chrono::milliseconds pause, double random);

class ReconnectPolicy {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // now: the steady clock; random: uniform in [0, 1). options and timings must outlive
    // the policy.
    ReconnectPolicy(const MqttOptions& options, const PublisherTimings& timings,
                    std::function<TimePoint()> now, std::function<double()> random);

    // No attempt before this; the first may be made at once.
    TimePoint NextAttempt() const { return nextAttempt_; }
    // The last attempt failed in a way only the user can mend (a refused login, a TLS
    // failure, an unknown host): a drain at the end need not wait for another.
    bool NeedsUser() const { return needsUser_; }

    // The broker accepted a connection. Returns what to tell the user, empty for nothing.
    std::string Connected();
    // The reason to give up the accepted connection for want of acknowledgements (its oldest
    // unacknowledged message sent then), empty while it is not stuck.
    std::string Stalled(std::optional<TimePoint> oldestUnacknowledged);
    // The connection or the attempt ended: sets the next attempt. Returns what to tell the
    // user, empty for nothing.
    std::string Ended(const ConnectionEnd& end);

private:
    const MqttOptions& options_;
    const PublisherTimings& timings_;
    const std::function<TimePoint()> now_;
    const std::function<double()> random_;

    std::optional<TimePoint> connectedSince_;  // the current connection was accepted then
    int failures_ = 0;
    TimePoint nextAttempt_{};
    bool needsUser_ = false;
    bool failureTold_ = false;
    EndKind lastTold_ = EndKind::None;
    bool takeoverTold_ = false;
    int shortSessions_ = 0;  // connections in a row lost soon after they were made
    bool stalled_ = false;   // the current connection was given up for want of acknowledgements
};

}  // namespace bms::mqtt
