/*
 * Plays scripted failures and short-lived connections to a ReconnectPolicy and checks its two
 * results, the pause before the next attempt and the text to tell the user. Fixture owns a clock
 * that is moved by hand and a fixed random value, so pauses can be compared exactly. Its Fail and
 * Session jump to NextAttempt, report the event through Ended or Connected, and keep the returned
 * texts in told in call order. The tests index told by that order, so an added call shifts the
 * positions after it.
 */
#include "mqtt/ReconnectPolicy.h"

#include <gtest/gtest.h>
#include <mqtt_protocol.h>

#include <vector>

#include "mqtt/ConnectionMessages.h"

namespace bms::mqtt {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using TimePoint = ReconnectPolicy::TimePoint;

// A policy on a clock that moves only when the test moves it.
struct Fixture {
    // The default 0.5 is the value at which jitter changes nothing. The clock lambda holds this,
    // so a copied or moved Fixture would leave its policy reading the clock of the old object.
    explicit Fixture(double random = 0.5)
        : policy(
              options, timings, [this] { return now; }, [random] { return random; }) {
        options.broker = ParseBrokerUrl("mqtt://broker.example:1883").url;
        options.clientId = "bms-watch-test-0000abcd";
    }
    // The broker goes away: from the next attempt's time on, how long until the one after.
    milliseconds Fail(EndKind kind, int reason = 0) {
        // The clock only goes forward here: it jumps to the due time of the attempt, or stays if
        // that has passed. The attempt itself takes no time, so the result is the pause alone.
        now = std::max(now, policy.NextAttempt());
        told.push_back(policy.Ended({kind, "detail", reason}));
        return std::chrono::duration_cast<milliseconds>(policy.NextAttempt() - now);
    }
    // A connection is made, lasts that long and is lost.
    milliseconds Session(milliseconds lasted, bool stalled = false) {
        now = std::max(now, policy.NextAttempt());
        told.push_back(policy.Connected());
        // The time must pass before Ended is called, since the policy judges from the clock how
        // long the connection stood.
        now += lasted;
        if (stalled) {
            // The oldest message is given an age of exactly ackTimeout, the youngest age that
            // counts as stuck. The call has to come before Ended, so that the policy knows of the
            // stall when the loss arrives.
            EXPECT_NE(policy.Stalled(now - timings.ackTimeout), "");
        }
        told.push_back(policy.Ended({EndKind::Lost, "the broker closed the connection", 0}));
        return std::chrono::duration_cast<milliseconds>(policy.NextAttempt() - now);
    }

    // Members are initialised in this order, and policy is built from options and timings, so it
    // has to stay below them.
    MqttOptions options;
    const PublisherTimings timings;
    TimePoint now{seconds(1000)};
    ReconnectPolicy policy;
    std::vector<std::string> told;
};

// Steps of one case build on each other. Pauses double from 1 s, and the seventh would be 64 s but
// is held at 60 s.
TEST(ReconnectPolicy, PausesGrowFromASecondToAMinuteAndStartAgainAfterAStableConnection) {
    struct Step {
        EndKind end;             // None: a connection is made and lost after lasted
        milliseconds lasted{0};  // how long that connection stood
        milliseconds pause;      // the pause before the next attempt
    };
    struct Case {
        const char* name;
        double random;
        std::vector<Step> steps;
    };
    const EndKind down = EndKind::Unreachable;
    // After 1, 2 and 4 s, a connection that stood 30 s clears the count, so its loss waits 1 s
    // again; one of 29 s does not, and its loss is the third failure with 4 s. With random 0.0,
    // 1000 ms becomes 700 ms, but a refused login keeps its full 60 s, as that minimum holds after
    // jitter too.
    const Case cases[] = {
        {"unreachable again and again",
         0.5,
         {{down, {}, seconds(1)},
          {down, {}, seconds(2)},
          {down, {}, seconds(4)},
          {down, {}, seconds(8)},
          {down, {}, seconds(16)},
          {down, {}, seconds(32)},
          {down, {}, seconds(60)},
          {down, {}, seconds(60)}}},
        {"a refused login waits a minute at least",
         0.5,
         {{EndKind::LoginRefused, {}, seconds(60)}, {EndKind::LoginRefused, {}, seconds(60)}}},
        {"a stable connection starts the pauses again",
         0.5,
         {{down, {}, seconds(1)},
          {down, {}, seconds(2)},
          {down, {}, seconds(4)},
          {EndKind::None, seconds(30), seconds(1)},
          {down, {}, seconds(2)}}},
        {"a short connection does not",
         0.5,
         {{down, {}, seconds(1)},
          {down, {}, seconds(2)},
          {EndKind::None, seconds(29), seconds(4)}}},
        {"jitter shortens by 30 % at most",
         0.0,
         {{down, {}, milliseconds(700)},
          {down, {}, milliseconds(1400)},
          {EndKind::LoginRefused, {}, seconds(60)}}},
        {"jitter lengthens by 30 % at most",
         0.99999,
         {{down, {}, milliseconds(1300)}, {EndKind::LoginRefused, {}, milliseconds(78000)}}},
    };
    for (const Case& c : cases) {
        // A new policy for each case, so that no failure count leaks into the next one.
        Fixture f(c.random);
        int i = 0;
        for (const Step& step : c.steps) {
            const milliseconds pause =
                step.end == EndKind::None ? f.Session(step.lasted) : f.Fail(step.end);
            EXPECT_EQ(pause, step.pause) << c.name << ", step " << i;
            ++i;
        }
    }
}

// A text is returned when the kind of failure changes, and a repeat of the same kind gives an
// empty string. Connected speaks only if a failure was told before it.
TEST(ReconnectPolicy, EachKindOfFailureIsToldOnceAndTheReturnAfterIt) {
    Fixture f;
    EXPECT_EQ(f.Fail(EndKind::Unreachable), seconds(1));
    f.Fail(EndKind::Unreachable);
    f.Fail(EndKind::UnknownHost);
    f.Fail(EndKind::UnknownHost);
    // Stops the test here if the count is off, as the lines below index told.
    ASSERT_EQ(f.told.size(), 4u);
    EXPECT_NE(f.told[0].find("cannot reach the broker"), std::string::npos) << f.told[0];
    EXPECT_EQ(f.told[1], "");
    EXPECT_NE(f.told[2].find("cannot be resolved"), std::string::npos) << f.told[2];
    EXPECT_EQ(f.told[3], "");
    EXPECT_EQ(f.policy.Connected(), ReconnectedMessage(f.options));

    // Back without a failure told: nothing to say.
    Fixture quiet;
    EXPECT_EQ(quiet.policy.Connected(), "");
}

TEST(ReconnectPolicy, OnlyFailuresTheUserMustMendEndTheDrainEarly) {
    const struct {
        EndKind end;
        bool needsUser;
    } cases[] = {{EndKind::Unreachable, false}, {EndKind::Lost, false},
                 {EndKind::LoginRefused, true}, {EndKind::Tls, true},
                 {EndKind::UnknownHost, true},  {EndKind::Setup, true}};
    for (const auto& c : cases) {
        Fixture f;
        f.Fail(c.end);
        EXPECT_EQ(f.policy.NeedsUser(), c.needsUser) << static_cast<int>(c.end);
    }
}

// Each Session adds two texts, Connected at an even index and Ended at the odd one after it. So
// told[5] is the third loss after only 5 s, the one that raises the suspicion.
TEST(ReconnectPolicy, ConnectionsLostAgainAndAgainSoonAfterTheyAreMadeAreTakenForATakeover) {
    Fixture f;
    for (int i = 0; i < 4; ++i) {
        f.Session(seconds(5));
    }
    // Connected and lost, four times over.
    ASSERT_EQ(f.told.size(), 8u);
    EXPECT_EQ(f.told[0], "");
    EXPECT_NE(f.told[1].find("was lost"), std::string::npos) << f.told[1];
    EXPECT_EQ(f.told[2], ReconnectedMessage(f.options));
    EXPECT_NE(f.told[3].find("was lost"), std::string::npos) << f.told[3];
    EXPECT_EQ(f.told[5], TakeoverSuspectedMessage(f.options));
    EXPECT_EQ(f.told[6], "");
    EXPECT_EQ(f.told[7], "") << "said once a run";

    // Given up for want of acknowledgements is no takeover.
    Fixture stalled;
    for (int i = 0; i < 4; ++i) {
        stalled.Session(seconds(5), true);
    }
    for (const std::string& message : stalled.told) {
        EXPECT_NE(message, TakeoverSuspectedMessage(stalled.options));
    }

    // The broker saying so is told at once, and once.
    Fixture takenOver;
    // The reason code settles it without counting: the first loss already names the takeover,
    // where plain losses need three.
    takenOver.Fail(EndKind::Lost, MQTT_RC_SESSION_TAKEN_OVER);
    takenOver.Fail(EndKind::Lost, MQTT_RC_SESSION_TAKEN_OVER);
    EXPECT_NE(takenOver.told[0].find("took over"), std::string::npos) << takenOver.told[0];
    EXPECT_EQ(takenOver.told[1], "");
}

// Stalled takes the time since which the oldest message has waited, or nullopt if none waits. The
// limit is inclusive: 59.999 s is still fine, 60 s is stuck.
TEST(ReconnectPolicy, AConnectionIsStuckOnlyOnceItsOldestMessageWaitedTheAckTimeout) {
    Fixture f;
    f.policy.Connected();
    EXPECT_EQ(f.policy.Stalled(std::nullopt), "");
    EXPECT_EQ(f.policy.Stalled(f.now - f.timings.ackTimeout + milliseconds(1)), "");
    EXPECT_EQ(f.policy.Stalled(f.now - f.timings.ackTimeout),
              "the broker acknowledged nothing for 60 s");
}

}  // namespace
}  // namespace bms::mqtt
