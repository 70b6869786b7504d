#pragma once

// The alerts in Home Assistant. Per pack: PREFIX/LEVEL/alerts (retained) holds every rule's
// state, one problem binary sensor each; PREFIX/LEVEL/alert (not retained) carries each raise
// and clear said, a device trigger per rule and state. The watch's own alerts go to
// PREFIX/watch/CLIENT-ID/alert. Their availability is the watch's, not the pack's: a silent
// pack's alerts stay visible.

#include <string>
#include <string_view>
#include <vector>

#include "mqtt/Discovery.h"
#include "mqtt/TopicNames.h"

namespace bms::alerts {

std::string AlertsTopic(const mqtt::TopicLayout& topics, std::string_view level);
std::string AlertTopic(const mqtt::TopicLayout& topics, std::string_view level);
std::string WatchAlertTopic(const mqtt::TopicLayout& topics);

// The retained configs of one pack's alerts: binary sensors first, then device triggers.
std::vector<mqtt::DiscoveryMessage> AlertDiscoveryMessages(const mqtt::TopicLayout& topics,
                                                           std::string_view level);

// Every retained topic of one pack's alerts: the states and the configs.
std::vector<std::string> AlertPackTopics(const mqtt::TopicLayout& topics, std::string_view level);

}  // namespace bms::alerts
