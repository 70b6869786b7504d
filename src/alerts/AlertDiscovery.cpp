/*
 * Turns the pack rules into the topic names and Home Assistant configs through which one pack's
 * alerts are shown. AlertDiscoveryMessages walks kPackRules twice, first for sensors that read the
 * state topic, then for triggers that read the raise and clear topic. AlertPackTopics runs the
 * same builder and keeps just the topics, so its list follows the configs when a rule is added.
 * Nothing is stored between calls.
 */
#include "alerts/AlertDiscovery.h"

#include "alerts/AlertRules.h"
#include "mqtt/MqttJson.h"

namespace bms::alerts {

namespace {

std::string PackDevice(std::string_view level) {
    // The pack's own device (Discovery.cpp): the identifiers join the entities to it.
    return mqtt::JsonObject().Texts("identifiers", {"bms_" + std::string(level)}).Json();
}

// Availability is given as a JSON list, here with one entry. The result is finished JSON, so it
// goes into the config through Raw; Text would quote it.
std::string WatchAvailability(const mqtt::TopicLayout& topics) {
    std::string json = "[";
    json += mqtt::JsonObject().Text("topic", topics.WatchStatus()).Json();
    json += ']';
    return json;
}

// These words must equal the "state" values AlertJson writes, because the trigger payloads below
// are matched against them.
const char* const kStates[] = {"raised", "cleared"};

}  // namespace

std::string AlertsTopic(const mqtt::TopicLayout& topics, std::string_view level) {
    return topics.prefix + "/" + std::string(level) + "/alerts";
}

std::string AlertTopic(const mqtt::TopicLayout& topics, std::string_view level) {
    return topics.prefix + "/" + std::string(level) + "/alert";
}

std::string WatchAlertTopic(const mqtt::TopicLayout& topics) {
    return topics.prefix + "/watch/" + topics.clientId + "/alert";
}

std::vector<mqtt::DiscoveryMessage> AlertDiscoveryMessages(const mqtt::TopicLayout& topics,
                                                           std::string_view level) {
    const std::string device = PackDevice(level);
    const std::string availability = WatchAvailability(topics);
    std::vector<mqtt::DiscoveryMessage> messages;
    for (const Rule rule : kPackRules) {
        // The key must be the one AlertStatesJson writes, since the template reads it as a field:
        // cell_difference gives value_json.cell_difference. A hyphen there would be read as a
        // minus.
        const std::string key = std::string("alert_") + RuleKey(rule);
        const std::string config =
            mqtt::JsonObject()
                .Text("name", RuleTitle(rule))
                .Text("unique_id", "bms_" + std::string(level) + "_" + key)
                .Text("state_topic", AlertsTopic(topics, level))
                .Text("value_template",
                      std::string("{{ 'ON' if value_json.") + RuleKey(rule) + " else 'OFF' }}")
                .Raw("qos", "1")
                .Text("device_class", "problem")
                .Raw("availability", availability)
                .Raw("device", device)
                .Raw("origin", mqtt::JsonObject().Text("name", "BMS Monitor").Json())
                .Json();
        messages.push_back({topics.DiscoveryConfig("binary_sensor", level, key), config});
    }
    for (const Rule rule : kPackRules) {
        for (const char* state : kStates) {
            // All triggers of a pack listen on one topic. The template renders an alert as, say,
            // "cell-difference raised", and the trigger whose payload is the same text fires.
            const std::string key = std::string("alert_") + RuleKey(rule) + "_" + state;
            const std::string config =
                mqtt::JsonObject()
                    .Text("automation_type", "trigger")
                    .Text("topic", AlertTopic(topics, level))
                    .Text("type", std::string("alert_") + state)
                    .Text("subtype", RuleKey(rule))
                    .Text("value_template", "{{ value_json.rule }} {{ value_json.state }}")
                    .Text("payload", std::string(RuleName(rule)) + " " + state)
                    .Raw("qos", "1")
                    .Raw("device", device)
                    .Json();
            messages.push_back({topics.DiscoveryConfig("device_automation", level, key), config});
        }
    }
    return messages;
}

// The raise and clear topic is left out, as nothing is retained on it.
std::vector<std::string> AlertPackTopics(const mqtt::TopicLayout& topics, std::string_view level) {
    std::vector<std::string> out{AlertsTopic(topics, level)};
    for (auto& message : AlertDiscoveryMessages(topics, level)) {
        out.push_back(std::move(message.topic));
    }
    return out;
}

}  // namespace bms::alerts
