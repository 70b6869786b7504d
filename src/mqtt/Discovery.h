#pragma once

// Home Assistant discovery: one device per pack and one entity per value, each reading the
// pack's state topic through a template that gives None (shown as unknown) where the
// reading holds null or nothing, never 0. Every entity is available only while both the
// pack's availability topic and the watch's status topic say "online".

#include <string>
#include <string_view>
#include <vector>

#include "mqtt/PackInfo.h"
#include "mqtt/Publisher.h"
#include "mqtt/TopicNames.h"

namespace bms::mqtt {

struct DiscoveryMessage {
    std::string topic;
    std::string payload;
};

inline constexpr int kDiscoveredSensors = 20;        // 10 pack values and 10 cells
inline constexpr int kDiscoveredBinarySensors = 10;  // the 10 flags

// The retained configs of one pack, sensors first; level is its topic level.
std::vector<DiscoveryMessage> DiscoveryMessages(const TopicLayout& topics, std::string_view level,
                                                const PackInfo& pack);

// Every retained topic of one pack: its state, its availability and its discovery configs.
std::vector<std::string> PackTopics(const TopicLayout& topics, std::string_view level);

// The watch as a device of its own ("BMS watch CLIENT-ID"): binary sensors for recording
// failing, disk low and clock untrusted, and a sensor of the readings waiting, all reading
// PREFIX/watch/CLIENT-ID/health and available while the watch's status says "online".
std::vector<DiscoveryMessage> HealthDiscoveryMessages(const TopicLayout& topics);
// {"recordingFailing":false,"diskLow":false,"clockUntrusted":false,"readingsWaiting":0}
std::string HealthJson(const WatchHealth& health);

}  // namespace bms::mqtt
