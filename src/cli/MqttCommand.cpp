/*
 * Carries out the two MQTT actions run by hand. Forget gathers a pack's topic names from three
 * lists, connects to the broker, publishes an empty retained message to each and waits until all
 * are answered. RetryRefused makes no connection: it changes the marks in the history store. Both
 * report success only after their result line has been printed.
 */
#include "cli/MqttCommand.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "alerts/AlertDiscovery.h"
#include "cli/BrokerOptions.h"
#include "cli/ExitStatus.h"
#include "cli/HistoryChoice.h"
#include "cli/Output.h"
#include "history/HistoryStore.h"
#include "mqtt/Connection.h"
#include "mqtt/Discovery.h"
#include "mqtt/MqttOptions.h"
#include "mqtt/TopicNames.h"
#include "watch/DiagnosisPublish.h"

namespace bms::cli {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 20s;
// Enforced by the waiting loop in Forget, while kConnectTimeout is handed to the Connection.
constexpr auto kAckTimeout = 20s;

int Forget(const CliOptions& options) {
    mqtt::MqttOptions broker;
    // Never a watch's id: the broker would end that watch's session for ours.
    const std::string clientId =
        "bms-cli-mqtt-" +
        mqtt::Hex8(mqtt::Fnv1a32(mqtt::LocalHostName() + "/" + std::to_string(getpid())));
    // A value here is the exit status to stop with; none means that broker is filled in, which the
    // layout below depends on.
    if (const auto status = BrokerOptionsOf(options, clientId, broker)) {
        return *status;
    }
    const mqtt::TopicLayout layout{broker.topicPrefix, broker.discoveryPrefix, broker.clientId};
    // Cleaned as the watch cleans what the board sends, so the same pack's topics are hit.
    const std::string level = mqtt::SafeTopicLevel(options.mqttSerial);
    std::vector<std::string> topics = mqtt::PackTopics(layout, level);
    for (std::string& topic : alerts::AlertPackTopics(layout, level)) {
        topics.push_back(std::move(topic));
    }
    for (std::string& topic : watch::DiagnosisPackTopics(layout, level)) {
        topics.push_back(std::move(topic));
    }

    mqtt::Connection connection(broker, layout, kConnectTimeout, false);
    connection.Start();
    // This loop has no deadline of its own: it ends when the connection leaves Connecting, and
    // each Poll is given at most a second.
    while (connection.state() == mqtt::Connection::State::Connecting) {
        connection.Poll(-1, 1s);
    }
    // Shared by a failed connect and a connection lost while waiting. The detail loses its closing
    // dots and blanks because the message adds its own full stop: "timed out. " ends as "timed
    // out.", and an empty detail drops the colon too.
    const auto failed = [&] {
        std::string detail = connection.end().detail;
        while (!detail.empty() && (detail.back() == '.' || detail.back() == ' ')) {
            detail.pop_back();
        }
        Say("MQTT: the topics of " + level + " cannot be removed: the connection to " +
            mqtt::BrokerText(broker.broker) + " failed" + (detail.empty() ? "" : ": " + detail) +
            ".");
        return kExitFailure;
    };
    if (connection.state() != mqtt::Connection::State::Connected) {
        return failed();
    }
    // An empty retained message removes the retained one.
    for (std::size_t i = 0; i < topics.size(); ++i) {
        // Without the retain flag the broker would pass the empty message on and keep the old one.
        // The topic's index serves as the message's number. An error ends the run at this topic,
        // and those already handed over are not called back.
        const std::string error =
            connection.Publish(topics[i], std::string(), true, static_cast<std::int64_t>(i));
        if (!error.empty()) {
            Say("MQTT: the topics of " + level + " cannot be sent: " + error + ".");
            return kExitFailure;
        }
    }
    std::size_t acknowledged = 0;
    std::size_t refused = 0;
    const auto deadline = Clock::now() + kAckTimeout;
    // Ends when each topic has an answer, the connection is gone or the time is up. The deadline
    // counts from after the last Publish.
    while (acknowledged + refused < topics.size() &&
           connection.state() == mqtt::Connection::State::Connected && Clock::now() < deadline) {
        connection.Poll(-1, 200ms);
        // MQTT reason codes from 0x80 up are errors: 0x10, no matching subscribers, counts as
        // acknowledged, and 0x87, not authorized, as refused.
        for (const auto& ack : connection.TakeAcks()) {
            (ack.reason < 0x80 ? acknowledged : refused) += 1;
        }
    }
    // Answers are missing, so the state tells a lost connection from a silent broker. A connection
    // that drops after the last answer does not matter.
    if (acknowledged + refused < topics.size()) {
        if (connection.state() != mqtt::Connection::State::Connected) {
            return failed();
        }
        Say("MQTT: the broker did not acknowledge the removal of the topics of " + level +
            " within " + std::to_string(kAckTimeout.count()) + " s; some may remain.");
        return kExitFailure;
    }
    connection.Disconnect(1s);
    // One refusal is enough for kExitFailure, even though the acknowledged topics have been
    // emptied.
    if (refused > 0) {
        Say("MQTT: the broker refused to remove " + std::to_string(refused) + " of the " +
            std::to_string(topics.size()) + " topics of " + level +
            " (is the user allowed to publish to them?).");
        return kExitFailure;
    }
    return PrintResult("Removed the retained state, availability and discovery of " + level + ": " +
                       std::to_string(topics.size()) + " topics under " + broker.topicPrefix + "/" +
                       level + " and " + broker.discoveryPrefix + ".\n")
               ? kExitComplete
               : kExitFailure;
}

int RetryRefused(const CliOptions& options) {
    const auto path = HistoryPathToRead(options.historyFile);
    if (!path) {
        Say("The history file cannot be read: " + path.error());
        return kExitFailure;
    }
    history::OpenOptions open;
    open.allowNetworkFileSystem = options.allowNetworkHistory;
    // Opened for writing although the path comes from HistoryPathToRead, since RetryRefused alters
    // the store.
    auto store = history::HistoryStore::Open(*path, open);
    if (!store) {
        Say("The history file cannot be written: " + store.error());
        return kExitFailure;
    }
    const auto count = store->RetryRefused();
    if (!count) {
        Say("The history file cannot be written: " + count.error());
        return kExitFailure;
    }
    // No refused readings is a success as well and prints "0 refused readings are".
    return PrintResult(std::to_string(*count) +
                       (*count == 1 ? " refused reading is" : " refused readings are") +
                       " back among the readings to publish.\n")
               ? kExitComplete
               : kExitFailure;
}

}  // namespace

int RunMqtt(const CliOptions& options) {
    // Any action other than "forget" lands in RetryRefused, so a further action needs its own
    // branch here.
    return options.mqttAction == "forget" ? Forget(options) : RetryRefused(options);
}

}  // namespace bms::cli
