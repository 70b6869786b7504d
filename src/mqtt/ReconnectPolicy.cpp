#include "mqtt/ReconnectPolicy.h"

#include <mqtt_protocol.h>

#include <algorithm>
#include <cmath>

#include "mqtt/ConnectionMessages.h"

namespace bms::mqtt {

namespace {

using std::chrono::milliseconds;

constexpr int kShortSessionsOfATakeover = 3;

std::string SecondsText(milliseconds span) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
    return std::to_string(std::max<long long>(seconds, 1)) + " s";
}

}  // namespace

milliseconds Jittered(milliseconds pause, double random) {
    random = std::clamp(random, 0.0, 1.0);
    return milliseconds(std::llround(static_cast<double>(pause.count()) * (0.7 + 0.6 * random)));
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

ReconnectPolicy::ReconnectPolicy(const MqttOptions& options, const PublisherTimings& timings,
                                 std::function<TimePoint()> now, std::function<double()> random)
    : options_(options), timings_(timings), now_(std::move(now)), random_(std::move(random)) {}

std::string ReconnectPolicy::Connected() {
    connectedSince_ = now_();
    std::string message = failureTold_ ? ReconnectedMessage(options_) : std::string();
    failureTold_ = false;
    lastTold_ = EndKind::None;
    return message;
}

std::string ReconnectPolicy::Stalled(std::optional<TimePoint> oldestUnacknowledged) {
    if (!oldestUnacknowledged || now_() - *oldestUnacknowledged < timings_.ackTimeout) {
        return {};
    }
    stalled_ = true;
    return "the broker acknowledged nothing for " + SecondsText(timings_.ackTimeout);
}

std::string ReconnectPolicy::Ended(const ConnectionEnd& end) {
    const auto now = now_();
    const bool hadSession = connectedSince_.has_value();
    if (hadSession && now - *connectedSince_ >= timings_.stableConnection) {
        failures_ = 0;
    }
    ++failures_;
    const bool loginRefused = end.kind == EndKind::LoginRefused;
    milliseconds pause = Jittered(RetryPause(failures_, loginRefused, timings_), random_());
    if (loginRefused) {
        pause = std::max(pause, timings_.loginRetry);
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
        hadSession && end.kind == EndKind::Lost && !stalled_ &&
        now - *connectedSince_ <
            std::max<milliseconds>(2 * timings_.maxRetry, timings_.stableConnection);
    stalled_ = false;
    connectedSince_.reset();
    shortSessions_ = shortSession ? shortSessions_ + 1 : (hadSession ? 0 : shortSessions_);
    const bool takenOver = end.reason == MQTT_RC_SESSION_TAKEN_OVER;
    if (takenOver || shortSessions_ >= kShortSessionsOfATakeover) {
        if (takeoverTold_) {
            return {};
        }
        takeoverTold_ = true;
        return takenOver ? ConnectionEndMessage(end, options_, timings_.loginRetry)
                         : TakeoverSuspectedMessage(options_);
    }
    if (takeoverTold_ && shortSession) {
        return {};  // told already: the same again would fill the log
    }
    if (end.kind != EndKind::None && !(failureTold_ && lastTold_ == end.kind)) {
        failureTold_ = true;
        lastTold_ = end.kind;
        return ConnectionEndMessage(end, options_, timings_.loginRetry);
    }
    return {};
}

}  // namespace bms::mqtt
