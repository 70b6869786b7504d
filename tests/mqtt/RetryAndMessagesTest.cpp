/*
 * Checks the stateless helpers behind reconnecting and publishing: how long to pause, which
 * refusals are final, and what text a failed connection gives the user. Each helper gets its
 * inputs as arguments, so the tests need neither a clock nor a broker. The message test matches
 * fragments instead of whole texts, which leaves the wording around them free to change.
 */
#include <gtest/gtest.h>
#include <mqtt_protocol.h>

#include "mqtt/ConnectionMessages.h"
#include "mqtt/Publisher.h"

namespace bms::mqtt {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The count of failures starts at 1, hence the index failures - 1. A refused login gets the full
// minute from the first failure on.
TEST(RetryPause, DoublesFromOneSecondToAMinuteAndAMinuteAfterARefusedLogin) {
    const PublisherTimings timings;
    const int expected[] = {1, 2, 4, 8, 16, 32, 60, 60, 60};
    for (int failures = 1; failures <= 9; ++failures) {
        EXPECT_EQ(RetryPause(failures, false, timings), seconds(expected[failures - 1]))
            << failures;
        EXPECT_EQ(RetryPause(failures, true, timings), seconds(60)) << failures;
    }
    // A count this large would overflow plain doubling, so the cap has to hold however long the
    // broker stays away.
    EXPECT_EQ(RetryPause(1000000, false, timings), seconds(60));
}

// The random value 0 to 1 maps to a factor of 0.7 to 1.3. For 0.9999 that is 0.7 + 0.6 * 0.9999 =
// 1.29994, so 10000 ms becomes 12999 ms.
TEST(RetryPause, JitterKeepsEachPauseWithin30PercentOfItsValue) {
    const milliseconds pause(10000);
    EXPECT_EQ(Jittered(pause, 0.0), milliseconds(7000));
    EXPECT_EQ(Jittered(pause, 0.5), milliseconds(10000));
    EXPECT_EQ(Jittered(pause, 0.9999), milliseconds(12999));
    // A random source out of its range is held to the bounds.
    EXPECT_EQ(Jittered(pause, -1.0), milliseconds(7000));
    EXPECT_EQ(Jittered(pause, 2.0), milliseconds(13000));
}

// The three final codes concern the message itself, so sending the same one again would fail
// again. Authority and quota can change at the broker, and an unspecified error says too little to
// give up on.
TEST(RefusedForGood, TopicNamePacketSizeAndPayloadFormatButNotAuthorityOrQuota) {
    EXPECT_TRUE(RefusedForGood(MQTT_RC_TOPIC_NAME_INVALID));
    EXPECT_TRUE(RefusedForGood(MQTT_RC_PACKET_TOO_LARGE));
    EXPECT_TRUE(RefusedForGood(MQTT_RC_PAYLOAD_FORMAT_INVALID));
    EXPECT_FALSE(RefusedForGood(MQTT_RC_NOT_AUTHORIZED));
    EXPECT_FALSE(RefusedForGood(MQTT_RC_QUOTA_EXCEEDED));
    EXPECT_FALSE(RefusedForGood(MQTT_RC_UNSPECIFIED));
}

TEST(ConnectionEndMessage, OneClearTextPerCauseWithoutThePassword) {
    MqttOptions options;
    options.broker = ParseBrokerUrl("mqtts://broker.example:8884").url;
    options.user = "watcher";
    options.password = "s3cr3t-Pa55";
    options.clientId = "bms-watch-h-01234567";

    struct Case {
        ConnectionEnd end;
        std::vector<const char*> says;
    };
    // The kind of end picks the text, and for Lost the reason code matters as well: the same kind
    // reads as a plain loss with 0 and as a client id conflict with the takeover code.
    const Case cases[] = {
        {{EndKind::UnknownHost, "Name or service not known", 0},
         {"host name \"broker.example\" cannot be resolved", "Name or service not known",
          "Retrying"}},
        {{EndKind::Unreachable, "Connection refused", 0},
         {"cannot reach the broker at mqtts://broker.example:8884", "Connection refused"}},
        {{EndKind::Tls, "certificate verify failed", 0},
         {"TLS connection to mqtts://broker.example:8884 failed", "certificate verify failed",
          "system's store", "name the host broker.example"}},
        {{EndKind::LoginRefused, "Bad User Name or Password", MQTT_RC_BAD_USERNAME_OR_PASSWORD},
         {"refused the login of user \"watcher\"", "Bad User Name or Password",
          "Retrying every 60 s"}},
        {{EndKind::Refused, "Banned", MQTT_RC_BANNED}, {"refused the connection: Banned"}},
        {{EndKind::Lost, "the broker closed the connection", 0},
         {"connection to mqtts://broker.example:8884 was lost", "Reconnecting"}},
        {{EndKind::Lost, "Session taken over", MQTT_RC_SESSION_TAKEN_OVER},
         {"client id \"bms-watch-h-01234567\" took over", "a client id of its own",
          "machine id of its own", "systemd-machine-id-setup"}},
        {{EndKind::Setup, "Invalid arguments provided.", 0},
         {"cannot be set up: Invalid arguments provided."}},
    };
    for (const Case& c : cases) {
        const std::string message = ConnectionEndMessage(c.end, options, seconds(60));
        for (const char* part : c.says) {
            EXPECT_NE(message.find(part), std::string::npos) << message << "\nlacks: " << part;
        }
        // Works only while the password is not empty, because an empty string is found in any
        // text.
        EXPECT_EQ(message.find(options.password), std::string::npos) << message;
        // Some details end in a full stop of their own, as in the Setup row, and the message must
        // not add a second one.
        EXPECT_EQ(message.find(".."), std::string::npos) << message;
    }
    // An end with default values is no failure and gives no text.
    EXPECT_EQ(ConnectionEndMessage({}, options, seconds(60)), "");

    // Set only after the table has run, since its Tls row expects the system's store to be named,
    // which holds while no CA file is given.
    options.caFile = "/etc/bms/ca.pem";
    EXPECT_NE(ConnectionEndMessage({EndKind::Tls, "x", 0}, options, seconds(60))
                  .find("the CA in /etc/bms/ca.pem"),
              std::string::npos);
    // Without a user name there is no login to quote, so the text for the same kind of end
    // changes.
    options.user.clear();
    EXPECT_NE(ConnectionEndMessage({EndKind::LoginRefused, "Not authorized", 0}, options,
                                   milliseconds(200))
                  .find("refused a connection without a login"),
              std::string::npos);
}

}  // namespace
}  // namespace bms::mqtt
